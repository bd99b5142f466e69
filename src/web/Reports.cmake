# The report host: Lua report pages, the SQL table renderer and the chart helper.
add_library(trawl_reports STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitCsvExport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchReportSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDwsMisc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitHtmlFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportChart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportNav.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitReportPaging.cpp
)
target_link_libraries(trawl_reports PUBLIC trawl_common PkgConfig::LUA)
foreach(dep trawl_storage trawl_settings)
  if(TARGET ${dep})
    target_link_libraries(trawl_reports PUBLIC ${dep})
  endif()
endforeach()

trawl_add_test(reports_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitReportFunctions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitReportFormat_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitReportNav_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchReport_test.cpp
  LIBS trawl_reports)
if(TARGET reports_unit_tests)
  target_include_directories(reports_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
