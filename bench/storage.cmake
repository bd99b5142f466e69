# Storage benchmark: the database writer's rows per second and memory over a million rows.
add_executable(storage_writer_bench ${CMAKE_CURRENT_LIST_DIR}/storage_writer_bench.cpp)
target_link_libraries(storage_writer_bench PRIVATE trawl_storage trawl_settings)
target_compile_definitions(storage_writer_bench PRIVATE TRAWL_SCHEMA_FILE="${CMAKE_SOURCE_DIR}/src/storage/schema.sql")
