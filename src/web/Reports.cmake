# The report host: Lua report pages, the SQL table renderer and the chart helper.
add_library(trawl_reports STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchReport.cpp
)
target_link_libraries(trawl_reports PUBLIC trawl_common PkgConfig::LUA)
foreach(dep trawl_storage trawl_settings)
  if(TARGET ${dep})
    target_link_libraries(trawl_reports PUBLIC ${dep})
  endif()
endforeach()
