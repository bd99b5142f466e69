# Capture benchmarks: the capture file generator (also the source of the replay test's
# fixture) and capture_bench.sh, which times tcpdump, darkstat and the replay role.
add_executable(capture_gen ${CMAKE_CURRENT_LIST_DIR}/capture_gen.cpp)
# The names fixture's hellos and QUIC Initials are built with the decoders' test helpers.
target_include_directories(capture_gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(capture_gen PRIVATE trawl_protocols)
set_target_properties(capture_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
