# Benchmarks run by scripts/bench (never by the tests): the minimal WebKitGTK
# program that is the start-up and memory floor, the start-up driver, the
# starter-copy and kit-capture benchmarks and the instant node/claude
# stand-in they share. Out of the default build; `fq_bench_more` builds them.
# They measure the GTK window, so they exist only where it does.
if(NOT FQ_HOST_BACKEND STREQUAL "gtk")
  return()
endif()
pkg_check_modules(FQ_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

set(FQ_BENCH_OUT ${CMAKE_BINARY_DIR}/bench)

add_executable(fq_bench_fake EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/fake_tool.c)

add_executable(fq_bench_minimal EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/minimal/minimal.cpp)
target_link_libraries(fq_bench_minimal PRIVATE PkgConfig::FQ_BENCH_WEBKIT)

add_executable(startup_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/startup.cpp)

add_executable(copy_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/copy_bench.cpp)
target_link_libraries(copy_bench PRIVATE fq_core)

add_executable(capture_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/native/bench/capture_bench.cpp)
target_link_libraries(capture_bench PRIVATE fq_core)

foreach(t fq_bench_fake fq_bench_minimal startup_bench copy_bench capture_bench)
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${FQ_BENCH_OUT})
endforeach()
target_compile_options(fq_bench_minimal PRIVATE -Wall -Wextra)

add_custom_target(fq_bench_more DEPENDS fq_bench_fake fq_bench_minimal startup_bench copy_bench
                                        capture_bench)
