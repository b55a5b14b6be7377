// Text effects: bitmap fonts, wave scrollers, text lines, info text pages.
#pragma once

#include <cstdint>

namespace cl::fx::text {

// Build: loads font slot 0 of one cell size (0: 8 px, 1: 16 px, 2: 32 px)
// from its packable picture area (F08, F16, F32).
void build_font(int size_index);
// Mask: 1 scroller 1, 2 scroller 2, 4 bottom text line, 8 top text line.
void create_scrollers(int mask);
void free_scrollers(int mask);
void free_fonts();

void draw_scroller1();
void draw_scroller2();
void draw_top_line();
void draw_bottom_line();

// Info text pages
void info_build();
void info_loop_start();  // info text state = 0 (also at a restart)
void info_draw();

}  // namespace cl::fx::text
