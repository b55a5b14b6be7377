#include "fx/pictures/pictures.h"

namespace cl::fx::pictures {
void logo_build() {}
bool logo_is_movie() { return false; }
void logo_before_loop() {}
void logo_loop_start() {}
void logo_restart() {}
void logo_draw() {}
void logo_shutdown() {}
void background_build() {}
void background_draw() {}
void background_free() {}
}  // namespace cl::fx::pictures
