# Benchmark of the process runner against bare posix_spawn + waitpid.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(spawn_bench ${CMAKE_SOURCE_DIR}/native/bench/spawn_bench.cpp)
  target_link_libraries(spawn_bench PRIVATE fq_core benchmark::benchmark)
else()
  message(STATUS "Google Benchmark not found: spawn_bench is not built")
endif()
