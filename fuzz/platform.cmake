# The registry file parser's fuzz target. libFuzzer runs are made by scripts/fuzz.sh;
# here its seeds and their mutations run as a test under the build's sanitizers.
add_executable(registry_parse_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/registry_parse_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(registry_parse_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(registry_parse_fuzz_seeds PRIVATE trawl_platform)
if(TRAWL_BUILD_TESTS)
  add_test(NAME registry_parse_fuzz_seeds COMMAND registry_parse_fuzz_seeds)
endif()
