# The wire-format decoders' fuzz targets. libFuzzer runs are made by scripts/fuzz.sh;
# here each target's seeds and their mutations run as a test under the build's
# sanitizers.
foreach(target tls_client_hello_fuzz quic_initial_fuzz dns_message_fuzz dhcp_message_fuzz)
  add_executable(${target}_seeds ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
  target_compile_definitions(${target}_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
  target_link_libraries(${target}_seeds PRIVATE trawl_protocols)
  if(TRAWL_BUILD_TESTS)
    add_test(NAME ${target}_seeds COMMAND ${target}_seeds)
  endif()
endforeach()
