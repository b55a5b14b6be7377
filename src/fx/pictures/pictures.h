// Pictures: the logo (fades, wobble modes, movie) and the background picture.
#pragma once

namespace cl::fx::pictures {

void logo_build();
bool logo_is_movie();      // a movie logo was built
void logo_before_loop();   // first movie frame with alpha 0, in its own batch
void logo_loop_start();    // logo alpha and logo loop state
void logo_restart();       // timeline restart: alpha 0 when fading
void logo_draw();          // frame loop step 14, inside the batch
void logo_shutdown();      // shutdown step 1 (movie logo only)

void background_build();
void background_draw();
void background_free();

}  // namespace cl::fx::pictures
