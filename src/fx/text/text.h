// Text effects: bitmap fonts, wave scrollers, text lines, info text pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gfx/gfx.h"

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

// ---------------------------------------------------------------------------
// Font tables (cl::run().lib->fonts): size index 0: 8 x 8, 1: 16 x 16, 2: 32 x 32.
// ---------------------------------------------------------------------------

inline constexpr int kCellSize[3] = {8, 16, 32};
inline constexpr int kKnownRows[3] = {2, 4, 6};
inline constexpr int kFontPicWidth = 320;  // the cell arithmetic always assumes this width

// Frees what the slot holds, then decodes the picture into a fresh sprite
// (the slot stays 0 when it cannot be decoded).
void load_font(int size_index, int slot, const uint8_t* data, size_t size);
void release_font(int size_index, int slot);

// Draws `text` (followed by one space when `append_space`) with colour-key
// transparency on the current drawing buffer, top edge at y.
// Alignment 1 centres on x, 2 right-aligns to x, any other value starts at x.
void draw_font_text(int size_index, int slot, int x, int y, std::string_view text, int align,
                    bool append_space = false);
// Draws `text` opaque into the current drawing buffer at (x, 0); 16 and 32 px only.
void draw_strip_text(int size_index, int slot, int x, std::string_view text,
                     bool append_space = false);
// Whether draw_strip_text with these arguments writes every pixel of `strip`
// (each character's whole cell, from x <= 0 to past the strip's right edge).
bool strip_text_covers(int size_index, int slot, int x, std::string_view text, bool append_space,
                       const gfx::Surface& strip);

// ---------------------------------------------------------------------------
// Scroller tables: kind index 0 (16-pixel cells) and 1 (32-pixel cells),
// entries 0..99. The text under a text number is cl::run().lib->texts[number] followed
// by one space, which wipes the trail the text leaves as it moves out.
// ---------------------------------------------------------------------------

struct Scroller {
  int strip = 0;  // sprite handle of the scroll strip (strip width x cell)
  int text_number = 0;
  int font_slot = 0;
  int x = 0, y = 0;
  int strip_width = 0;  // visible width + 2 cells
  int speed = 0;
  int position = 0;     // first character painted (from 1)
  int text_length = 0;  // appended space included
  int pen_x = 0;
  int wave_on = 0;
  float phase_step = 0;
  double phase = 0;  // phase units; kept reduced to one sine period
  int amplitude = 0;
  int slice_width = 0;
  float phase_speed = 0;
};

inline constexpr int kScrollerEntries = 100;

const Scroller& scroller(int kind, int entry);
void create_scroller(int kind, int entry, int text_number, int font_slot, int y, int x,
                     int visible_width);
void set_scroller_wave(int kind, int entry, int slice_width, float phase_step, int amplitude,
                       float phase_speed);
void set_scroller_speed(int kind, int entry, int speed);
void draw_scroller(int kind, int entry);
void free_scroller(int kind, int entry);

// ---------------------------------------------------------------------------
// Info text pages: the state the frame loop keeps, for tests and tools.
// ---------------------------------------------------------------------------

struct InfoState {
  int page = 0;
  int line = 0;
  int typed = 0;
  int countdown = 0;
};
const InfoState& info_state();
int info_last_shown_page();
int info_lines_per_page();
int info_pages();
// Text and visibility flag of a cell of the line grid (empty / false outside it).
std::string_view info_cell(int page, int line);
bool info_visible(int page, int line);

}  // namespace cl::fx::text
