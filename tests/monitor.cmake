# The monitor window under Xvfb and the installed product.
trawl_add_test(monitor_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/monitor_xvfb.cpp
  LIBS trawl_monitor_logic $<TARGET_NAME_IF_EXISTS:trawl_monitor_window>)

# The installed tree and the Debian package, made from this build folder.
foreach(mode tree deb)
  add_test(NAME monitor_installed_${mode}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/monitor_install_test.sh ${mode})
  set_tests_properties(monitor_installed_${mode} PROPERTIES
    ENVIRONMENT "TRAWL_BUILD_DIR=${CMAKE_BINARY_DIR};TRAWL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()
