# The capture handler's fuzz target. libFuzzer runs need clang (scripts/fuzz.sh builds
# and runs them in their own folder); here the same target is built without libFuzzer
# and its seeds and their mutations run as a test, under the sanitizers of the build.
add_executable(accounting_handler_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/accounting_handler_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(accounting_handler_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(accounting_handler_fuzz_seeds PRIVATE trawl_accounting)
if(TRAWL_BUILD_TESTS)
  add_test(NAME accounting_handler_fuzz_seeds COMMAND accounting_handler_fuzz_seeds)
endif()
