# Packet capture: the packet library (libtrawlpacket.so, staged beside the executable),
# its run-time binding, adapter access and the capture component.

add_library(trawlpacket SHARED packet_driver/TrawlPacket.cpp packet_driver/PcapFileReader.cpp)
target_include_directories(trawlpacket PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(trawlpacket PRIVATE TRAWL_PACKET_BUILD)
target_link_libraries(trawlpacket PRIVATE PkgConfig::PCAP)
set_target_properties(trawlpacket PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${TRAWL_STAGE_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

add_library(trawl_capture STATIC
  Packet32.cpp
  Pcap.cpp
  Snoop.cpp
)
target_include_directories(trawl_capture PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(trawl_capture PUBLIC trawl_common Threads::Threads ${CMAKE_DL_LIBS})
# Whoever captures needs the library staged beside the executable.
add_dependencies(trawl_capture trawlpacket)

if(TRAWL_BUILD_TESTS)
  # A stand-in packet library with scripted adapters and receives, built twice: whole,
  # and without PacketSendPacket (one of the entry points nobody calls). No soname, so a
  # bare-name search never mistakes a loaded stand-in for the real library.
  set(fake_packet_dir ${CMAKE_BINARY_DIR}/tests/fakepacket)
  foreach(variant full missing)
    add_library(fakepacket_${variant} SHARED ${CMAKE_SOURCE_DIR}/tests/support/FakePacketDriver.cpp)
    target_include_directories(fakepacket_${variant} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    set_target_properties(fakepacket_${variant} PROPERTIES
      OUTPUT_NAME trawlpacket
      NO_SONAME ON
      LIBRARY_OUTPUT_DIRECTORY ${fake_packet_dir}/${variant})
  endforeach()
  target_compile_definitions(fakepacket_missing PRIVATE FAKE_PACKET_OMIT_SEND)

  trawl_add_test(capture_tests
    SOURCES Packet32_test.cpp Pcap_test.cpp Snoop_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/FakePacketControl.cpp
    LIBS trawl_capture)
  if(TARGET capture_tests)
    target_compile_definitions(capture_tests PRIVATE FAKE_PACKET_DIR="${fake_packet_dir}")
    add_dependencies(capture_tests fakepacket_full fakepacket_missing)
  endif()

  # The real library on capture files (its own process: the binding is process-wide).
  trawl_add_test(packet_library_tests SOURCES packet_driver/TrawlPacket_test.cpp LIBS trawl_capture)
  if(TARGET packet_library_tests)
    target_compile_definitions(packet_library_tests PRIVATE TRAWL_STAGE="${TRAWL_STAGE_DIR}")
  endif()
endif()
