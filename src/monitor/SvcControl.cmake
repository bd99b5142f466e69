# Service control: query, start and stop the service through the service manager.
add_library(trawl_svccontrol STATIC ${CMAKE_CURRENT_LIST_DIR}/UnitSvcControl.cpp)
target_link_libraries(trawl_svccontrol PUBLIC trawl_common trawl_platform)

trawl_add_test(svccontrol_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSvcControl_test.cpp
  LIBS trawl_svccontrol)
