# The web request fuzz target (decoding and the configuration post). libFuzzer runs are
# made by scripts/fuzz.sh with clang; here the target is built without libFuzzer and its
# seeds and their mutations run as a test, under the sanitizers of the build.
add_executable(web_request_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/web_request_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(web_request_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(web_request_fuzz_seeds PRIVATE trawl_web)
if(TRAWL_BUILD_TESTS)
  add_test(NAME web_request_fuzz_seeds COMMAND web_request_fuzz_seeds)
endif()

# The protected site's request checks (WebGuard, WebConnections' request size, Basic
# credentials, cookies, the stored hash's form), run the same way.
add_executable(web_guard_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/web_guard_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FuzzSeedRunner.cpp)
target_compile_definitions(web_guard_fuzz_seeds PRIVATE TRAWL_FUZZ_STANDALONE)
target_link_libraries(web_guard_fuzz_seeds PRIVATE trawl_web)
if(TRAWL_BUILD_TESTS)
  add_test(NAME web_guard_fuzz_seeds COMMAND web_guard_fuzz_seeds)
endif()
