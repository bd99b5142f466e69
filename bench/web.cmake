# Web benchmark: requests per second over keep-alive connections on loopback.
add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
target_link_libraries(web_bench PRIVATE trawl_web PkgConfig::CPPHTTPLIB)
