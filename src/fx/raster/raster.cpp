#include "fx/raster/raster.h"

namespace cl::fx::raster {
void raster_build() {}
void raster_draw() {}
void copper_build() {}
void separator_build() {}
void copper_draw_bars() {}
void separator_draw(int, int) {}
void copper_free() {}
void stars_build() {}
void stars_loop_start() {}
void stars_draw() {}
void stars_draw_pictures() {}
void stars_free() {}
}  // namespace cl::fx::raster
