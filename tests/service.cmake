# End-to-end checks of the executable's service roles (install, start, stop, restart,
# uninstall, reset, the foreground service) against a temporary registry.
if(TARGET trawlmeter)
  add_test(NAME service_lifecycle
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support/in_capture_netns.sh
            bash ${CMAKE_CURRENT_LIST_DIR}/service_lifecycle.sh $<TARGET_FILE:trawlmeter>)
  set_tests_properties(service_lifecycle PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()

# The package's logrotate rule, run by logrotate itself against an open log.
add_test(NAME service_logrotate_rule
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/service_logrotate_test.sh ${CMAKE_SOURCE_DIR}/cmake/packaging/logrotate)
set_tests_properties(service_logrotate_rule PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
