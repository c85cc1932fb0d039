# The resources the host finds in its resource directory (on Linux, the
# directory of the executable): build/resources/starter/ and build/resources/kit.mjs.
# The kit client's stamp line carries FQ_KIT_SERVER, written at configure time.
set(FQ_RESOURCES_OUT ${CMAKE_BINARY_DIR}/resources)
configure_file(${CMAKE_SOURCE_DIR}/native/resources/kit.mjs.in
               ${CMAKE_BINARY_DIR}/generated/kit.mjs @ONLY)

file(GLOB_RECURSE FQ_STARTER_FILES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/native/resources/starter/*)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/resources.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${FQ_RESOURCES_OUT}/starter
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/native/resources/starter
          ${FQ_RESOURCES_OUT}/starter
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/generated/kit.mjs ${FQ_RESOURCES_OUT}/kit.mjs
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/generated/resources.stamp
  DEPENDS ${FQ_STARTER_FILES} ${CMAKE_BINARY_DIR}/generated/kit.mjs
  COMMENT "Resources: starter set and kit client"
  VERBATIM)
add_custom_target(fq_resources ALL DEPENDS ${CMAKE_BINARY_DIR}/generated/resources.stamp)
if(TARGET fq_tests)
  add_dependencies(fq_tests fq_resources)
endif()
