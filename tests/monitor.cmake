# The monitor window under Xvfb and the installed product.
trawl_add_test(monitor_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/monitor_xvfb.cpp
  LIBS trawl_monitor_logic $<TARGET_NAME_IF_EXISTS:trawl_monitor_window>)
