# The site's report pages over a seeded database, and the browser test of the site.
trawl_add_test(reports_site_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_site_test.cpp
  LIBS trawl_reports)
if(TARGET reports_site_tests)
  target_include_directories(reports_site_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  # The database page's dates under a locale with a decimal comma.
  add_test(NAME reports_site_decimal_comma
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/support/with_decimal_comma_locale.sh
            $<TARGET_FILE:reports_site_tests> --gtest_filter=SitePagesTest.DatabaseDaysReadAsDatesInTheLocale)
  set_tests_properties(reports_site_decimal_comma PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# Needs headless Chromium (Debian "chromium", from scripts/install-deps.sh test); skips
# with a message without it. Screenshots land in <build>/test-artifacts/reports-browser/.
trawl_add_test(reports_browser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_browser_test.cpp
  LIBS trawl_web trawl_storage)
if(TARGET reports_browser_tests)
  target_include_directories(reports_browser_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The report routes over real HTTP: CSV downloads and the Now data.
trawl_add_test(reports_http_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_http_test.cpp
  LIBS trawl_web trawl_storage)
if(TARGET reports_http_tests)
  target_include_directories(reports_http_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The Now data over a live capture between network namespaces (root; skips otherwise).
trawl_add_test(reports_now_live_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_now_live_test.cpp
  LIBS Threads::Threads)
if(TARGET reports_now_live_tests)
  target_include_directories(reports_now_live_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(reports_now_live_tests trawlpacket empty_database)
  if(TARGET trawlmeter)
    add_dependencies(reports_now_live_tests trawlmeter)
  endif()
  target_compile_definitions(reports_now_live_tests PRIVATE TRAWL_STAGE="${TRAWL_STAGE_DIR}")
endif()
