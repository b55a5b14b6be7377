# The web player: the same sources as the native player above the platform,
# the web back end below it, compiled with Emscripten into one JavaScript file
# with the WebAssembly inside (copperline_web.js). `copperline bake` puts it
# into a page with web/page.html and the image.
set(W ${CMAKE_SOURCE_DIR}/src)
file(GLOB_RECURSE WEB_SOURCES CONFIGURE_DEPENDS
  ${W}/image/*.cpp ${W}/fx/*.cpp ${W}/shell/*.cpp)
list(FILTER WEB_SOURCES EXCLUDE REGEX ".*/src/shell/dialog\\.cpp$")
list(APPEND WEB_SOURCES
  ${W}/music/music.cpp ${W}/music/pe_loader.cpp ${W}/music/pe_host_linux.cpp
  ${W}/music/web_players.cpp
  ${W}/gfx/draw.cpp ${W}/gfx/font8x8.cpp ${W}/gfx/render3d.cpp
  ${W}/gfx/sprites.cpp ${W}/gfx/surface.cpp ${W}/platform/services.cpp
  ${W}/platform/self_path.cpp ${W}/platform/backend.cpp ${W}/platform/keys.cpp ${W}/platform/wav.cpp
  ${W}/platform/web/web_display.cpp
  ${W}/app/web_main.cpp)

add_executable(copperline_web ${WEB_SOURCES})
target_include_directories(copperline_web PRIVATE ${W})
target_compile_definitions(copperline_web PRIVATE COPPERLINE_VERSION="${PROJECT_VERSION}"
  COPPERLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_source_files_properties(${W}/gfx/render3d.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
# WebAssembly SIMD, with Emscripten's SSE2 headers: the pixel core's SSE2 paths run on the
# web too (the AVX2 ones are x86 only); frames stay equal to native (tests/web).
set(WEB_COMPILE_OPTIONS -O3 -ffp-contract=off -msimd128 -msse2
  -include ${CMAKE_SOURCE_DIR}/web/compat.h
  # size_t is 32 bits here: checks written for 64-bit sizes are always false.
  -Wno-tautological-constant-out-of-range-compare)
# Both modules: one JavaScript file with the WebAssembly inside, made by the page's
# script; frames and gestures are waited for through asyncify (web/library.js).
set(WEB_LINK_OPTIONS -O2 -sMODULARIZE=1 -sSINGLE_FILE=1 -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  -sASYNCIFY=1 -sASYNCIFY_IGNORE_INDIRECT=1
  "-sASYNCIFY_IMPORTS=['cl_js_wait_frame','cl_js_wait_gesture']"
  --js-library ${CMAKE_SOURCE_DIR}/web/library.js)
target_compile_options(copperline_web PRIVATE ${WEB_COMPILE_OPTIONS})
set(WEB_EXPORTS "_main,_malloc,_free,_cl_web_set_data,_cl_web_key")
target_link_options(copperline_web PRIVATE ${WEB_LINK_OPTIONS} -sEXPORT_NAME=CopperlineWeb
  "-sEXPORTED_FUNCTIONS=[${WEB_EXPORTS}]"
  "-sEXPORTED_RUNTIME_METHODS=['callMain','HEAPU8']")
set_target_properties(copperline_web PROPERTIES SUFFIX ".js"
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/library.js)

# The editor page's core (web/editor): the web player's sources with the
# authoring code (build, unpack, manifest edits, the field table's JSON) and
# src/app/web_edit.cpp in place of web_main.cpp. toml++ is header-only: the
# build tree links to its headers alone, not to the rest of /usr/include.
set(EDIT_SOURCES ${WEB_SOURCES})
list(FILTER EDIT_SOURCES EXCLUDE REGEX ".*/src/app/web_main\\.cpp$")
set(EDIT_CORE ${W}/author/build.cpp ${W}/author/unpack.cpp ${W}/author/files.cpp
  ${W}/author/manifest_edit.cpp ${W}/author/page_text.cpp)
list(APPEND EDIT_SOURCES ${EDIT_CORE} ${W}/app/web_edit.cpp ${W}/app/help_manifest.cpp
  ${W}/media/bmp.cpp)
set(edit_toml ${CMAKE_BINARY_DIR}/edit_include)
file(MAKE_DIRECTORY ${edit_toml})
if(NOT EXISTS ${edit_toml}/toml++)
  file(CREATE_LINK /usr/include/toml++ ${edit_toml}/toml++ SYMBOLIC)
endif()
add_executable(copperline_edit ${EDIT_SOURCES})
target_include_directories(copperline_edit PRIVATE ${W})
target_include_directories(copperline_edit SYSTEM PRIVATE ${edit_toml})
target_compile_definitions(copperline_edit PRIVATE COPPERLINE_VERSION="${PROJECT_VERSION}"
  COPPERLINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOML_HEADER_ONLY=1)
target_compile_options(copperline_edit PRIVATE ${WEB_COMPILE_OPTIONS})
# The manifest parser reports errors by exceptions: on for the authoring code only, which
# catches its own. Not for the entry: a call under a handler goes through a JavaScript
# wrapper, which asyncify cannot unwind through (playing waits inside the player).
set_source_files_properties(${EDIT_CORE} TARGET_DIRECTORY copperline_edit PROPERTIES
  COMPILE_OPTIONS -fexceptions)
set(EDIT_EXPORTS "_malloc,_free,_cl_edit_error,_cl_edit_result,_cl_edit_fields,\
_cl_edit_add_picture,_cl_edit_add_bmp,_cl_edit_build,_cl_edit_image,_cl_edit_image_size,\
_cl_edit_unpack,_cl_edit_outside_cp1252,_cl_edit_set,_cl_edit_remove,_cl_edit_values,_cl_edit_stop,_cl_edit_show,\
_cl_edit_play,_cl_edit_page_data,_cl_web_key")
target_link_options(copperline_edit PRIVATE ${WEB_LINK_OPTIONS} -fexceptions
  -sEXPORT_NAME=CopperlineEdit -sFORCE_FILESYSTEM=1
  "-sEXPORTED_FUNCTIONS=[${EDIT_EXPORTS}]"
  "-sEXPORTED_RUNTIME_METHODS=['FS','HEAPU8','HEAPU32','UTF8ToString','ccall']")
set_target_properties(copperline_edit PROPERTIES SUFFIX ".js"
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/library.js)
