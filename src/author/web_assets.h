// What `bake … .html` puts into a page, embedded into copperline at build time
// (web/assets_embedded.cpp) when the web player was built, else nothing
// (web/assets_none.cpp).
#pragma once

#include <string_view>

namespace cl::author {

struct WebAssets {
  std::string_view page;        // web/page.html
  std::string_view player;      // the web player: JavaScript with the WebAssembly inside
  std::string_view libopenmpt;  // libopenmpt for an AudioWorklet (empty: pages without music)
  std::string_view processor;   // web/music_worklet.js
  // The editor page (author/editor_page.h): web/editor/*, and its core (the
  // web player with the authoring code, JavaScript with the WebAssembly inside).
  std::string_view editor_html, editor_js, editor_css, edit_core;
};

// False when this copperline carries no web player.
bool web_assets(WebAssets& out);

}  // namespace cl::author
