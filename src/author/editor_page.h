// The editor's page: one self-contained HTML file, the editor's script and the
// web player inside it. `served`: the page works on the files of the local
// server (copperline edit); otherwise it opens and saves through the browser's
// own file pickers and downloads (bake --editor).
#pragma once

#include <string>

namespace cl::author {

// False, with one line in `error`, when this copperline was built without the
// web player (Emscripten was missing) or its editor page is damaged.
bool editor_page(bool served, std::string& html, std::string& error);

}  // namespace cl::author
