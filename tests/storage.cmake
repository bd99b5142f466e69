# Storage end-to-end tests: the delivered empty database, and crash safety of the
# writer (a helper process killed with SIGKILL while it writes).
add_executable(storage_crash_writer ${CMAKE_CURRENT_LIST_DIR}/storage_crash_writer.cpp)
target_link_libraries(storage_crash_writer PRIVATE trawl_storage trawl_settings)
set_target_properties(storage_crash_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

trawl_add_test(storage_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_e2e_test.cpp LIBS trawl_storage)
target_include_directories(storage_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(storage_e2e_tests PRIVATE TRAWL_CRASH_WRITER="$<TARGET_FILE:storage_crash_writer>")
add_dependencies(storage_e2e_tests storage_crash_writer empty_database)

# The build keeps the staged live database; install and package ship the empty one.
add_test(NAME storage_staged_database COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/storage_staging_test.sh)
set_tests_properties(storage_staged_database PROPERTIES
  ENVIRONMENT "TRAWL_BUILD_DIR=${CMAKE_BINARY_DIR}"
  SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK trawl_install_manifest)
