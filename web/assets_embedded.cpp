// The web player's files, assembled in by web/assets.S.
#include "author/web_assets.h"

#include <cstdint>

// Turns byte ranges linked into the program into string views, so no file is read at run time. The
// macro pastes a name into a pair of C-linkage symbols, page giving cl_web_page_start and
// cl_web_page_end, and the distance between them is the asset's length.
#define CL_WEB_ASSET(name)                       \
  extern "C" const char cl_web_##name##_start[]; \
  extern "C" const char cl_web_##name##_end[];
CL_WEB_ASSET(page)
CL_WEB_ASSET(player)
CL_WEB_ASSET(libopenmpt)
CL_WEB_ASSET(processor)
CL_WEB_ASSET(editor_html)
CL_WEB_ASSET(editor_js)
CL_WEB_ASSET(editor_css)
CL_WEB_ASSET(edit_core)

namespace cl::author {

namespace {
// The end symbol is one past the last byte, so equal addresses give an empty view.
std::string_view view(const char* a, const char* b) { return std::string_view(a, size_t(b - a)); }
}  // namespace

bool web_assets(WebAssets& out) {
  out.page = view(cl_web_page_start, cl_web_page_end);
  out.player = view(cl_web_player_start, cl_web_player_end);
  out.libopenmpt = view(cl_web_libopenmpt_start, cl_web_libopenmpt_end);
  out.processor = view(cl_web_processor_start, cl_web_processor_end);
  out.editor_html = view(cl_web_editor_html_start, cl_web_editor_html_end);
  out.editor_js = view(cl_web_editor_js_start, cl_web_editor_js_end);
  out.editor_css = view(cl_web_editor_css_start, cl_web_editor_css_end);
  out.edit_core = view(cl_web_edit_core_start, cl_web_edit_core_end);
  // Only the player and page decide the result; another asset may be empty despite true, and out
  // is filled even on false.
  return !out.player.empty() && !out.page.empty();
}

}  // namespace cl::author
