# Service host benchmark: registry file store, settings save, log file lines.
add_executable(service_host_bench ${CMAKE_CURRENT_LIST_DIR}/service_host_bench.cpp)
target_link_libraries(service_host_bench PRIVATE trawl_service)
