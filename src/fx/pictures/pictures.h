// Pictures: the logo (fades, wobble modes, movie) and the background picture.
#pragma once

#include <cstdint>

namespace cl::fx::pictures {

void logo_build();
bool logo_is_movie();     // a movie logo was built
void logo_before_loop();  // first movie frame with alpha 0, in its own batch
void logo_loop_start();   // logo alpha and logo loop state
void logo_restart();      // timeline restart: alpha 0 when fading
void logo_draw();         // frame loop step 14, inside the batch
void logo_shutdown();     // shutdown step 1 (movie logo only)

void background_build();
void background_draw();
void background_free();

// Read-outs for tests and tools.
int32_t logo_alpha();  // the logo alpha as it stands (above 255 with a fade limit above 256)
int32_t logo_x();      // logo position after centring
int32_t logo_y();
float logo_phase();        // wobble phase in degrees
int logo_row_strips();     // row strips cut at build (0 when none)
int logo_column_strips();  // column strips cut at build
int32_t background_x();
int32_t background_y();

}  // namespace cl::fx::pictures
