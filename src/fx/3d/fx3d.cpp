#include "fx/3d/fx3d.h"

namespace cl::fx::d3 {
void dots_build() {}
void dots_loop_start() {}
void dots_frame() {}
void vector_build() {}
void vector_draw() {}
void bobs3d_build() {}
bool bobs3d_built() { return false; }
void bobs3d_draw() {}
void bobs3d_free() {}
void bouncing_build() {}
void bouncing_draw() {}
void bouncing_reset_fade() {}
void bouncing_free() {}
}  // namespace cl::fx::d3
