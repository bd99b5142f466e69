# The report page filter's fuzz target. libFuzzer runs are made by scripts/fuzz.sh;
# here its seeds and their mutations run as a test under the build's sanitizers.
add_executable(reports_filter_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/reports_filter_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(reports_filter_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(reports_filter_fuzz_seeds PRIVATE trawl_reports)
if(TRAWL_BUILD_TESTS)
  add_test(NAME reports_filter_fuzz_seeds COMMAND reports_filter_fuzz_seeds)
endif()
