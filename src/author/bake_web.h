// copperline bake IMAGE -o PAGE.html: the demo as one self-contained web page.
#pragma once

#include <string>

#include "image/layout.h"

namespace cl::author {

// True when `out` names a web page (.html or .htm, any case).
bool is_web_page_name(const std::string& out);
// Writes the page; returns the exit code (1 with one line on stderr on failure,
// also when this copperline was built without the web player).
int bake_web_page(const image::Image& img, const std::string& out);

}  // namespace cl::author
