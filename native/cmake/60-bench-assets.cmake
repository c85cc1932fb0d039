# Benchmark of serving the compiled-in page against Brotli alone (run by
# scripts/bench, never by the tests). Out of the default build.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(assets_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/assets_bench.cpp)
  target_link_libraries(assets_bench PRIVATE fq_assets fq_core benchmark::benchmark)
  set_target_properties(assets_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
else()
  message(STATUS "Google Benchmark not found: assets_bench is not built")
endif()
