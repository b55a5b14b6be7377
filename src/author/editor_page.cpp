// The editor page: web/editor/editor.html with its style, its script, the
// editor's core and, for baking pages in the browser, web/page.html and the
// web player filled in. The page is the same for both hosts; only data-mode
// ("served" or "standalone") tells its script where files come from and go.
#include "author/editor_page.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "author/page_text.h"
#include "author/web_assets.h"

namespace cl::author {

bool editor_page(bool served, std::string& html, std::string& error) {
  WebAssets a;
  if (!web_assets(a) || a.editor_html.empty() || a.edit_core.empty()) {
    error = "this copperline was built without the web player (Emscripten was missing)";
    return false;
  }
  if (closes_script(a.editor_js) || closes_script(a.edit_core) || closes_script(a.player)) {
    error = "the editor page of this copperline is damaged";
    return false;
  }
  const std::string page = escape_script_ends(a.page);
  // The music worklet (libopenmpt and our processor), as bake_web.cpp makes it:
  // the preview's music, and that of pages baked in the browser.
  std::string worklet;
  if (!a.libopenmpt.empty()) {
    std::string lib(a.libopenmpt);
    const size_t e = lib.rfind("export default libopenmpt;");
    if (e != std::string::npos) lib.erase(e);
    worklet = lib + "\n" + std::string(a.processor);
  }
  if (closes_script(worklet)) {
    error = "the editor page of this copperline is damaged";
    return false;
  }
  if (!expand(a.editor_html,
              {{"CSS", a.editor_css},
               {"MODE", served ? "served" : "standalone"},
               {"PAGE", page},
               {"PLAYER", a.player},
               {"WORKLET", worklet},
               {"CORE", a.edit_core},
               {"SCRIPT", a.editor_js}},
              html)) {
    error = "the editor page of this copperline is damaged";
    return false;
  }
  error.clear();
  return true;
}

}  // namespace cl::author
