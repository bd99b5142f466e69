# The web administration module: HTTP server, page template, access rule and the
# configuration pages.
# Debian's cpp-httplib is a compiled library whose header must see the same feature
# defines it was built with; its pkg-config file carries them.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()

find_package(OpenSSL REQUIRED)

add_library(trawl_web STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PasswordCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebAuth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebConnections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebLogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitLiveStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitWebAdmin.cpp
)
target_link_libraries(trawl_web
  PUBLIC trawl_settings trawl_netif trawl_records trawl_common trawl_reports
  PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)

trawl_add_test(web_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebRequest_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitDispatchConfig_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/UnitLiveStatus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WebAuth_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PasswordCommand_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WebGuard_test.cpp
  LIBS trawl_web)
if(TARGET web_unit_tests)
  target_include_directories(web_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
