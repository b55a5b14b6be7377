// The editor page: web/editor/editor.html with its style, its script, the
// editor's core and, for baking pages in the browser, web/page.html and the
// web player filled in. The page is the same for both hosts; only data-mode
// ("served" or "standalone") tells its script where files come from and go.
#include "author/editor_page.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "author/web_assets.h"

namespace cl::author {

namespace {

// A text inside a <script> element must not end it early: "</script" is
// written "<\/script" (the page's script undoes it for the texts it reads).
bool closes_script(std::string_view s) {
  for (size_t at = s.find("</"); at != std::string_view::npos; at = s.find("</", at + 2)) {
    std::string w(s.substr(at + 2, 6));
    std::transform(w.begin(), w.end(), w.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (w == "script") return true;
  }
  return false;
}

std::string escape_script_ends(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/' && i + 8 <= s.size()) {
      std::string w(s.substr(i + 2, 6));
      std::transform(w.begin(), w.end(), w.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      if (w == "script") {
        o += "<\\/";
        ++i;
        continue;
      }
    }
    o += s[i];
  }
  return o;
}

// The template with each "@NAME@" mark replaced, in one pass; false when a
// mark is missing.
bool expand(std::string_view tpl, const std::map<std::string, std::string_view>& marks,
            std::string& out) {
  out.clear();
  size_t used = 0, at = 0;
  while ((at = tpl.find('@', at)) != std::string_view::npos) {
    const size_t end = tpl.find('@', at + 1);
    if (end == std::string_view::npos) break;
    auto it = marks.find(std::string(tpl.substr(at + 1, end - at - 1)));
    if (it == marks.end()) {
      at = end;
      continue;
    }
    out.append(tpl.substr(0, at)).append(it->second);
    tpl.remove_prefix(end + 1);
    at = 0;
    ++used;
  }
  out.append(tpl);
  return used == marks.size();
}

}  // namespace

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
