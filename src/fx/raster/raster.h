// Raster effects: raster bars, copper bars and separator bars, starfield.
#pragma once

namespace cl::fx::raster {

void raster_build();
void raster_draw();

void copper_build();
void separator_build();  // uses g_settings.separator_number set by the shell
void copper_draw_bars();
void separator_draw(int top_y, int bottom_y);
void copper_free();      // frees the sprite of copper bar 1

void stars_build();
void stars_loop_start();   // star direction = 0
void stars_draw();         // frame loop step 6
void stars_draw_pictures();  // step 9, inside the 3D batch
void stars_free();

}  // namespace cl::fx::raster
