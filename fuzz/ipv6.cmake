# The IPv6 header walk's fuzz target; its seeds and their mutations run as a test under
# the build's sanitizers (libFuzzer runs: scripts/fuzz.sh).
add_executable(ipv6_packet_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/ipv6_packet_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(ipv6_packet_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(ipv6_packet_fuzz_seeds PRIVATE trawl_protocols)
if(TRAWL_BUILD_TESTS)
  add_test(NAME ipv6_packet_fuzz_seeds COMMAND ipv6_packet_fuzz_seeds)
endif()
