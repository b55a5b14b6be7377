// Internal glue between the parts of the platform layer (not for effects).
#pragma once

#include "platform/platform.h"

namespace cl::plat::detail {

// Graphics state (sprites, 3D sprites, drawing): forget everything.
void gfx_reset();
// (Re)creates the back buffer of the screen size, black, and selects it.
void set_back_buffer(int w, int h);
// Colour depth of the screen: 16 quantises the presented frame to 5-6-5.
int screen_depth();

}  // namespace cl::plat::detail
