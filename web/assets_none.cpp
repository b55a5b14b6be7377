// This copperline was built without the web player (no Emscripten).
#include "author/web_assets.h"

namespace cl::author {
bool web_assets(WebAssets&) { return false; }
}  // namespace cl::author
