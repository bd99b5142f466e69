# Capture end to end: the replay role on the committed fixtures (regenerate them with
# `capture_gen fixture tests/fixtures/capture_office.pcap`, `capture_gen dualstack
# tests/fixtures/capture_dualstack.pcap` and `capture_gen names
# tests/fixtures/capture_names.pcap`), and live capture between
# network namespaces through the service (root only).
trawl_add_test(capture_replay_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_replay_test.cpp
  LIBS trawl_replay PkgConfig::SQLITE3)
if(TARGET capture_replay_tests)
  add_dependencies(capture_replay_tests trawlpacket empty_database)
  target_compile_definitions(capture_replay_tests PRIVATE
    TRAWL_STAGE="${TRAWL_STAGE_DIR}" TRAWL_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()

# The live tests compare the stored bytes with tcpdump's exactly; the load tests keep
# both cores busy on purpose, so the two never run at the same time.
trawl_add_test(capture_live_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_live_test.cpp
  LIBS trawl_platform PkgConfig::SQLITE3 Threads::Threads
  RESOURCE_LOCK trawl_live_capture)
if(TARGET capture_live_tests)
  add_dependencies(capture_live_tests trawlpacket empty_database)
  if(TARGET trawlmeter)
    add_dependencies(capture_live_tests trawlmeter)
  endif()
  target_compile_definitions(capture_live_tests PRIVATE TRAWL_STAGE="${TRAWL_STAGE_DIR}")
  target_include_directories(capture_live_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# Live capture under load (root only): stalls of the service and the drops they cause.
trawl_add_test(capture_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_load_test.cpp
  LIBS trawl_platform PkgConfig::SQLITE3 Threads::Threads
  RESOURCE_LOCK trawl_live_capture)
if(TARGET capture_load_tests)
  add_dependencies(capture_load_tests trawlpacket empty_database stage_site)
  if(TARGET trawlmeter)
    add_dependencies(capture_load_tests trawlmeter)
  endif()
  target_compile_definitions(capture_load_tests PRIVATE TRAWL_STAGE="${TRAWL_STAGE_DIR}")
  target_include_directories(capture_load_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
