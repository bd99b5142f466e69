# The monitor window under Xvfb and the installed product.
add_executable(monitor_fake_service ${CMAKE_CURRENT_LIST_DIR}/monitor_fake_service.cpp)
target_link_libraries(monitor_fake_service PRIVATE trawl_platform trawl_common)
set_target_properties(monitor_fake_service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

trawl_add_test(monitor_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/monitor_xvfb.cpp
  LIBS trawl_monitor trawl_platform)
if(TARGET monitor_window_tests)
  add_dependencies(monitor_window_tests monitor_fake_service)
  target_compile_definitions(monitor_window_tests PRIVATE
    MONITOR_FAKE_SERVICE="$<TARGET_FILE:monitor_fake_service>")
endif()

# The installed tree and the Debian package, made from this build folder.
foreach(mode tree deb)
  add_test(NAME monitor_installed_${mode}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support/in_capture_netns.sh
            bash ${CMAKE_CURRENT_LIST_DIR}/monitor_install_test.sh ${mode})
  set_tests_properties(monitor_installed_${mode} PROPERTIES
    ENVIRONMENT "TRAWL_BUILD_DIR=${CMAKE_BINARY_DIR};TRAWL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK trawl_install_manifest)
endforeach()

trawl_add_test(monitor_unit_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_unit_text_test.cpp
  LIBS trawl_platform trawl_common)

trawl_add_test(monitor_role_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_role_test.cpp
  LIBS trawl_monitor trawl_platform)
