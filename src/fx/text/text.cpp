/*
 * Gives the text effects' build, draw and free functions empty bodies, so calling them changes
 * nothing on screen.
 */
#include "fx/text/text.h"

namespace cl::fx::text {
void build_font(int) {}
void create_scrollers(int) {}
void free_scrollers(int) {}
void free_fonts() {}
void draw_scroller1() {}
void draw_scroller2() {}
void draw_top_line() {}
void draw_bottom_line() {}
void info_build() {}
void info_loop_start() {}
void info_draw() {}
}  // namespace cl::fx::text
