# The page, its compiled-in table, and the installer window.
#
# 1. src/ is staged into <build>/page/ at configure time: .html, .js and .css
#    files get the page's four settings written in (only the exact
#    @FQ_...@ placeholders are touched), other files are copied as they are,
#    and the eight fonts come from the @fontsource npm packages.
# 2. embed_page compresses <build>/page/ with Brotli into a generated table
#    (fq_assets), together with the script the host injects and its hash.
# 3. fenduro-quarn is the installer; fenduro-quarn-automation is the same
#    program built for WebDriver tests.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(Threads REQUIRED)

# The core's asset store decodes Brotli.
target_link_libraries(fq_core PUBLIC PkgConfig::BROTLIDEC)

# ---- 1. Page staging -------------------------------------------------------
set(FQ_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(FQ_PAGE_SETTINGS FQ_SITE_HOST FQ_THANKS_URL FQ_THANKS_LABEL FQ_SUPPORT_EMAIL)

file(GLOB_RECURSE FQ_PAGE_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src
     ${CMAKE_SOURCE_DIR}/src/*)
set(FQ_PAGE_FILES "")
foreach(rel IN LISTS FQ_PAGE_SOURCES)
  set(in ${CMAKE_SOURCE_DIR}/src/${rel})
  set(out ${FQ_PAGE_DIR}/${rel})
  if(rel MATCHES "\\.(html|js|css)$")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
    file(READ ${in} text)
    foreach(name IN LISTS FQ_PAGE_SETTINGS)
      string(REPLACE "@${name}@" "${${name}}" text "${text}")
    endforeach()
    # Written through a scratch file so that an unchanged page keeps its
    # timestamp and the table is not regenerated for nothing.
    file(WRITE ${CMAKE_BINARY_DIR}/page-scratch/${rel} "${text}")
    configure_file(${CMAKE_BINARY_DIR}/page-scratch/${rel} ${out} COPYONLY)
  else()
    configure_file(${in} ${out} COPYONLY)
  endif()
  list(APPEND FQ_PAGE_FILES ${out})
endforeach()

set(FQ_FONTSOURCE ${CMAKE_SOURCE_DIR}/node_modules/@fontsource)
set(FQ_FONTS
    "poppins/files/poppins-latin-400-normal.woff2=Poppins-400.woff2"
    "poppins/files/poppins-latin-500-normal.woff2=Poppins-500.woff2"
    "poppins/files/poppins-latin-600-normal.woff2=Poppins-600.woff2"
    "poppins/files/poppins-latin-700-normal.woff2=Poppins-700.woff2"
    "lato/files/lato-latin-400-normal.woff2=Lato-400.woff2"
    "lato/files/lato-latin-400-italic.woff2=Lato-400i.woff2"
    "lato/files/lato-latin-700-normal.woff2=Lato-700.woff2"
    "caveat/files/caveat-latin-600-normal.woff2=Caveat-600.woff2")
foreach(pair IN LISTS FQ_FONTS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(NOT EXISTS ${FQ_FONTSOURCE}/${from})
    message(FATAL_ERROR "Font mancante: ${FQ_FONTSOURCE}/${from} (esegui scripts/setup)")
  endif()
  configure_file(${FQ_FONTSOURCE}/${from} ${FQ_PAGE_DIR}/fonts/${to} COPYONLY)
  list(APPEND FQ_PAGE_FILES ${FQ_PAGE_DIR}/fonts/${to})
endforeach()

# A file removed from src/ leaves the staged page too.
file(GLOB_RECURSE FQ_PAGE_STAGED ${FQ_PAGE_DIR}/*)
foreach(staged IN LISTS FQ_PAGE_STAGED)
  if(NOT staged IN_LIST FQ_PAGE_FILES)
    file(REMOVE ${staged})
  endif()
endforeach()
if(NOT EXISTS ${FQ_PAGE_DIR}/index.html)
  message(FATAL_ERROR "La pagina non ha index.html: ${CMAKE_SOURCE_DIR}/src/index.html")
endif()

# ---- 2. The compiled-in table ------------------------------------------------
add_executable(embed_page ${CMAKE_SOURCE_DIR}/native/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLIENC)
set_target_properties(embed_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(FQ_INJECTED_SCRIPT ${CMAKE_SOURCE_DIR}/native/src/host/bridge.js)
set(FQ_PAGE_TABLE ${FQ_GENERATED}/page_table.cpp)
add_custom_command(
  OUTPUT ${FQ_PAGE_TABLE}
  COMMAND embed_page ${FQ_PAGE_DIR} ${FQ_INJECTED_SCRIPT} ${FQ_PAGE_TABLE}
  DEPENDS embed_page ${FQ_PAGE_FILES} ${FQ_INJECTED_SCRIPT}
  COMMENT "Compressing the page into the compiled-in table"
  VERBATIM)
add_library(fq_assets STATIC ${FQ_PAGE_TABLE})
target_link_libraries(fq_assets PUBLIC fq_core)

if(TARGET fq_tests)
  # The store's tests also build small tables of their own.
  target_link_libraries(fq_tests PRIVATE fq_assets PkgConfig::BROTLIENC Threads::Threads)
  # The window's command queue is plain C++ and is tested on its own.
  target_sources(fq_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/src/host/command_queue.cpp)
  target_include_directories(fq_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/src/host)
endif()

# ---- 3. The installer --------------------------------------------------------
if(FQ_HOST_BACKEND STREQUAL "cocoa")
  # macOS: the Cocoa host (native/src/host/cocoa/) under the same program.
  add_subdirectory(${CMAKE_SOURCE_DIR}/native/src/host/cocoa ${CMAKE_BINARY_DIR}/host-cocoa)
  add_executable(fenduro-quarn ${CMAKE_SOURCE_DIR}/native/src/main.cpp)
  target_include_directories(fenduro-quarn PRIVATE ${CMAKE_SOURCE_DIR}/native/src)
  target_link_libraries(fenduro-quarn PRIVATE fq_host_cocoa)
  target_compile_options(fenduro-quarn PRIVATE -Wall -Wextra)
  return()
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
file(GLOB FQ_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/src/host/*.cpp)

foreach(app fenduro-quarn fenduro-quarn-automation)
  add_executable(${app} ${CMAKE_SOURCE_DIR}/native/src/main.cpp ${FQ_HOST_SOURCES})
  target_include_directories(${app} PRIVATE ${CMAKE_SOURCE_DIR}/native/src
                             ${CMAKE_SOURCE_DIR}/native/src/host)
  target_link_libraries(${app} PRIVATE fq_assets fq_core PkgConfig::WEBKIT Threads::Threads)
  target_compile_options(${app} PRIVATE -Wall -Wextra)
endforeach()
# The test build answers a WebDriver session; the shipped one never looks.
target_compile_definitions(fenduro-quarn-automation PRIVATE FQ_AUTOMATION=1)

# Test helper for the real-window checks: closes a window like a window
# manager's close button would (there is no window manager under Xvfb).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(close_window ${CMAKE_SOURCE_DIR}/native/tools/close_window.cpp)
target_link_libraries(close_window PRIVATE PkgConfig::X11)
set_target_properties(close_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
