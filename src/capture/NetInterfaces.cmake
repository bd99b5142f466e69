# The network interface list and the default interface to monitor.
add_library(trawl_netif STATIC ${CMAKE_CURRENT_LIST_DIR}/UnitNetInterfaces.cpp)
target_link_libraries(trawl_netif PUBLIC trawl_common trawl_platform)

trawl_add_test(netif_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitNetInterfaces_test.cpp
  LIBS trawl_netif)
