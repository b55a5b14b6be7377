// 3D effects: dot objects, vector objects, 3D bobs, bouncing bobs.
#pragma once

namespace cl::fx::d3 {

void dots_build();
void dots_loop_start();   // dot x, y = -80, -60; swing angles 0
void dots_frame();        // frame loop step 7: advance the swing, then draw

void vector_build();      // object text from VEC, then the object
void vector_draw();

void bobs3d_build();      // object text from 3DO, ball pictures, then the bobs
bool bobs3d_built();
void bobs3d_draw();
void bobs3d_free();       // empties the 3D-bob list

void bouncing_build();
void bouncing_draw();
void bouncing_reset_fade();  // timeline restart
void bouncing_free();        // frees their 3D sprites

}  // namespace cl::fx::d3
