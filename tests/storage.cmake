# Storage end-to-end tests: the delivered empty database, and crash safety of the
# writer (a helper process killed with SIGKILL while it writes).
add_executable(storage_crash_writer ${CMAKE_CURRENT_LIST_DIR}/storage_crash_writer.cpp)
target_link_libraries(storage_crash_writer PRIVATE trawl_storage trawl_settings)
set_target_properties(storage_crash_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

trawl_add_test(storage_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_e2e_test.cpp LIBS trawl_storage)
target_include_directories(storage_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(storage_e2e_tests PRIVATE TRAWL_CRASH_WRITER="$<TARGET_FILE:storage_crash_writer>")
add_dependencies(storage_e2e_tests storage_crash_writer empty_database)
