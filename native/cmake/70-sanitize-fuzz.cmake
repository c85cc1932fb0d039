# Sanitizer and fuzzing builds.
#
# FQ_SANITIZE (set by scripts/build --asan) already builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer. Here every program of such a
# build also gets compiled-in sanitizer defaults that send each report to
# <build>/sanitizer-reports/, so a report from a child process (fenduro-call
# started by a test with its own environment) is seen by the suite as well.
#
# FQ_FUZZ (clang only, used by scripts/suites/80-fuzz.sh in build-fuzz/)
# builds the libFuzzer targets of native/fuzz/ with
# -fsanitize=fuzzer,address,undefined; the core is instrumented for coverage.

if(FQ_SANITIZE)
  set(FQ_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
  file(MAKE_DIRECTORY ${FQ_SANITIZER_REPORTS})
  add_library(fq_sanitizer_defaults OBJECT ${CMAKE_SOURCE_DIR}/native/fuzz/sanitizer_defaults.cpp)
  target_compile_definitions(fq_sanitizer_defaults PRIVATE
    FQ_SANITIZER_LOG="${FQ_SANITIZER_REPORTS}/report")
  # Attach the defaults to every executable of this directory, also those of
  # module files included after this one.
  function(fq_attach_sanitizer_defaults)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(kind ${t} TYPE)
      if(kind STREQUAL "EXECUTABLE")
        target_sources(${t} PRIVATE $<TARGET_OBJECTS:fq_sanitizer_defaults>)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL fq_attach_sanitizer_defaults)
endif()

option(FQ_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(FQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FQ_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  set(FQ_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  target_compile_options(fq_core PRIVATE ${FQ_FUZZ_FLAGS})
  file(GLOB FQ_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/fuzz/fuzz_*.cpp)
  add_custom_target(fq_fuzz_all)
  foreach(src ${FQ_FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE fq_core)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(fq_fuzz_all ${name})
  endforeach()
endif()

# Test helper: one request path answered from the compiled-in page with the
# installer's own status, headers and body (used by the page sandbox test).
if(TARGET fq_assets)
  add_executable(fq-serve-asset ${CMAKE_SOURCE_DIR}/native/tools/serve_asset.cpp)
  target_link_libraries(fq-serve-asset PRIVATE fq_assets fq_core)
endif()
