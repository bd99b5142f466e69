# The monitor window: its toolkit-free logic (trawl_monitor_logic), the no-switch role
# RunMonitor (trawl_monitor) and, when Qt 6 Widgets is found, the window itself.
add_library(trawl_monitor_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/StatusLogic.cpp
)
target_link_libraries(trawl_monitor_logic PUBLIC trawl_common trawl_platform)

add_library(trawl_monitor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MonitorRole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceQuery.cpp
)
target_link_libraries(trawl_monitor PUBLIC trawl_monitor_logic)
# Built by other parts of the tree; linked once they exist.
foreach(dep trawl_settings trawl_svccontrol trawl_netif)
  if(TARGET ${dep})
    target_link_libraries(trawl_monitor PUBLIC ${dep})
  endif()
endforeach()

# The window itself, only with Qt 6 Widgets; without it RunMonitor always prints.
if(TRAWL_WITH_QT AND Qt6_FOUND)
  add_library(trawl_monitor_window STATIC ${CMAKE_CURRENT_LIST_DIR}/UnitStatus.cpp)
  target_link_libraries(trawl_monitor_window PUBLIC trawl_monitor_logic Qt6::Widgets)
  target_compile_definitions(trawl_monitor_window PUBLIC TRAWL_HAVE_QT)
  target_link_libraries(trawl_monitor PUBLIC trawl_monitor_window)
endif()

trawl_add_test(monitor_logic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusLogic_test.cpp
  LIBS trawl_monitor_logic)
