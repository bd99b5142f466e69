# Accounting benchmarks: the capture handler and processing cycle at scale.
add_executable(accounting_handler_bench ${CMAKE_CURRENT_LIST_DIR}/accounting_handler_bench.cpp)
target_link_libraries(accounting_handler_bench PRIVATE trawl_accounting)
