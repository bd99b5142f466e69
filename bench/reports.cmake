# Report pages benchmark: every site report page over a million connections and 30 days
# of hourly traffic for 200 workstations.
add_executable(reports_pages_bench ${CMAKE_CURRENT_LIST_DIR}/reports_pages_bench.cpp)
target_link_libraries(reports_pages_bench PRIVATE trawl_reports)
target_include_directories(reports_pages_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(reports_pages_bench PRIVATE
  TRAWL_SCHEMA_FILE="${CMAKE_SOURCE_DIR}/src/storage/schema.sql"
  TRAWL_REPORTS_DIR="${CMAKE_SOURCE_DIR}/site/reports/")

# The report site under ab-like load: latency percentiles and memory after the load.
add_executable(reports_load_bench ${CMAKE_CURRENT_LIST_DIR}/reports_load_bench.cpp)
target_link_libraries(reports_load_bench PRIVATE trawl_web trawl_storage PkgConfig::CPPHTTPLIB)
target_include_directories(reports_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(reports_load_bench PRIVATE
  TRAWL_SCHEMA_FILE="${CMAKE_SOURCE_DIR}/src/storage/schema.sql"
  TRAWL_SITE_DIR="${CMAKE_SOURCE_DIR}/site")
