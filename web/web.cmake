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
target_compile_options(copperline_web PRIVATE -O3 -ffp-contract=off -msimd128 -msse2
  -include ${CMAKE_SOURCE_DIR}/web/compat.h
  # size_t is 32 bits here: checks written for 64-bit sizes are always false.
  -Wno-tautological-constant-out-of-range-compare)
set(WEB_EXPORTS "_main,_malloc,_free,_cl_web_set_data,_cl_web_key")
target_link_options(copperline_web PRIVATE -O2
  -sMODULARIZE=1 -sEXPORT_NAME=CopperlineWeb -sSINGLE_FILE=1 -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  -sASYNCIFY=1 -sASYNCIFY_IGNORE_INDIRECT=1
  "-sASYNCIFY_IMPORTS=['cl_js_wait_frame','cl_js_wait_gesture']"
  "-sEXPORTED_FUNCTIONS=[${WEB_EXPORTS}]"
  "-sEXPORTED_RUNTIME_METHODS=['callMain','HEAPU8']"
  --js-library ${CMAKE_SOURCE_DIR}/web/library.js)
set_target_properties(copperline_web PROPERTIES SUFFIX ".js"
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/library.js)
