# End-to-end tests of the web site over real HTTP on loopback.
trawl_add_test(web_site_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_site_test.cpp
  LIBS trawl_web)
trawl_add_test(web_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_load_test.cpp
  LIBS trawl_web)
if(TARGET web_site_tests)
  target_include_directories(web_site_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(web_load_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  # Where the product's site files are, for runs without TRAWL_SOURCE_DIR in the
  # environment.
  target_compile_definitions(web_site_tests PRIVATE TRAWL_WEB_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The load test keeps many connections open with the library's own client.
  target_link_libraries(web_load_tests PRIVATE PkgConfig::CPPHTTPLIB)
endif()

# The protected site: password, sessions, cross-site refusal, Host check, HTTPS.
trawl_add_test(web_security_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_security_test.cpp
  LIBS trawl_web)
if(TARGET web_security_tests)
  find_package(OpenSSL REQUIRED)
  target_include_directories(web_security_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(web_security_tests PRIVATE TRAWL_WEB_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(web_security_tests PRIVATE PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()

# Slow and odd clients against the plain-HTTP connections (loopback only, bounded).
trawl_add_test(web_slow_clients_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_slow_clients_test.cpp
  LIBS trawl_web)
if(TARGET web_slow_clients_tests)
  target_include_directories(web_slow_clients_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The login round in headless Chromium (Debian "chromium"); skips with a message without it.
trawl_add_test(web_login_browser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_login_browser_test.cpp
  LIBS trawl_web)
if(TARGET web_login_browser_tests)
  target_include_directories(web_login_browser_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(web_login_browser_tests PRIVATE TRAWL_WEB_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
