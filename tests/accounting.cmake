# The accounting pipeline as the service wires it: capture component (over the stand-in
# packet library), capture handler, processing cycle, resolver and database writer into
# a real SQLite file.
if(TARGET fakepacket_full)
  trawl_add_test(accounting_main_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounting_main_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/FakePacketControl.cpp
    LIBS trawl_main)
  if(TARGET accounting_main_tests)
    target_include_directories(accounting_main_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    target_compile_definitions(accounting_main_tests PRIVATE FAKE_PACKET_DIR="${CMAKE_BINARY_DIR}/tests/fakepacket")
    add_dependencies(accounting_main_tests fakepacket_full)
  endif()
endif()
