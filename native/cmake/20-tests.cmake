# GoogleTest suites: every native/tests/*_test.cpp joins one test program.
find_package(GTest REQUIRED)
enable_testing()
file(GLOB FQ_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/tests/*_test.cpp
     ${CMAKE_SOURCE_DIR}/native/tests/support/*.cpp)
if(FQ_TEST_SOURCES)
  add_executable(fq_tests ${FQ_TEST_SOURCES})
  target_include_directories(fq_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/tests)
  target_link_libraries(fq_tests PRIVATE fq_core GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(fq_tests PRIVATE
    FQ_BUILD_DIR="${CMAKE_BINARY_DIR}" FQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The tests run fenduro-call and read the laid-out resources.
  add_dependencies(fq_tests fenduro-call)
  # fq_resources is defined by a later module: add the edge at the end.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
    cmake_language EVAL CODE "if(TARGET fq_resources)\n add_dependencies(fq_tests fq_resources)\nendif()")
  include(GoogleTest)
  gtest_discover_tests(fq_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
