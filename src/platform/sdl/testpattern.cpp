// A test pattern drawn with the layer's own calls in a real window: colour
// bars, grey and colour ramps, a grid, circles, text and a moving copper bar,
// so that display, scaling, drawing and pacing can be checked by eye.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace cl::plat {

namespace {

constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kEscape = 0x1B;

constexpr int32_t rgb(int r, int g, int b) { return r + g * 256 + b * 65536; }

void fill_rect(int x, int y, int w, int h, int32_t c) {
  for (int yy = y; yy < y + h; ++yy) line(x, yy, x + w - 1, yy, c);
}

void centred_text(int y, const std::string& s, int32_t fg, int32_t bg) {
  text_colour(fg);
  text_background(bg);
  text_position(kW / 2 - int(s.size()) * kTextCellW / 2, y);
  text_draw(s);
}

void draw_pattern(int frame, uint32_t elapsed_ms) {
  buffer_select(-1);
  buffer_clear(rgb(16, 16, 24));
  draw_start();

  // Colour bars.
  static const int32_t bars[8] = {rgb(255, 255, 255), rgb(255, 255, 0), rgb(0, 255, 255),
                                  rgb(0, 255, 0),     rgb(255, 0, 255), rgb(255, 0, 0),
                                  rgb(0, 0, 255),     rgb(0, 0, 0)};
  for (int i = 0; i < 8; ++i) fill_rect(i * kW / 8, 0, kW / 8, 160, bars[i]);

  // Grey ramp in 32 steps, then red, green and blue ramps.
  for (int i = 0; i < 32; ++i) {
    const int v = i * 255 / 31;
    fill_rect(i * kW / 32, 160, kW / 32, 24, rgb(v, v, v));
  }
  for (int x = 0; x < kW; ++x) {
    const int v = x * 255 / (kW - 1);
    line(x, 184, x, 199, rgb(v, 0, 0));
    line(x, 200, x, 215, rgb(0, v, 0));
    line(x, 216, x, 231, rgb(0, 0, v));
  }

  // Grid over the lower part, with diagonals to show the aspect.
  for (int x = 0; x < kW; x += 40) line(x, 232, x, kH - 1, rgb(70, 70, 90));
  for (int y = 232; y < kH; y += 40) line(0, y, kW - 1, y, rgb(70, 70, 90));
  line(0, 232, kW - 1, kH - 1, rgb(120, 120, 150));
  line(kW - 1, 232, 0, kH - 1, rgb(120, 120, 150));

  // A copper bar sweeping up and down the grid.
  const double t = double(elapsed_ms) / 1000.0;
  const int bar_y = 300 + int(std::lround(std::sin(t * 2.0) * 60.0));
  for (int i = 0; i < 16; ++i) {
    const int v = 255 - std::abs(i - 8) * 28;
    line(0, bar_y + i, kW - 1, bar_y + i, rgb(v, v / 2, 255 - v));
  }

  // Circles: one in each lower corner and one orbiting the centre.
  circle_filled(40, 272, 30, rgb(255, 80, 80));
  circle_filled(kW - 41, 272, 30, rgb(80, 255, 80));
  circle_filled(40, kH - 41, 30, rgb(80, 80, 255));
  circle_filled(kW - 41, kH - 41, 30, rgb(255, 255, 80));
  const int cx = kW / 2 + int(std::lround(std::cos(t) * 120.0));
  const int cy = 356 + int(std::lround(std::sin(t) * 70.0));
  circle_filled(cx, cy, 18, rgb(255, 255, 255));
  circle_filled(cx, cy, 12, rgb(255, 0, 128));

  // A one-pixel frame around the screen: nothing may be cut at the edges.
  line(0, 0, kW - 1, 0, rgb(255, 255, 255));
  line(0, kH - 1, kW - 1, kH - 1, rgb(255, 255, 255));
  line(0, 0, 0, kH - 1, rgb(255, 255, 255));
  line(kW - 1, 0, kW - 1, kH - 1, rgb(255, 255, 255));

  centred_text(68, " COPPERLINE TEST PATTERN ", rgb(255, 255, 255), rgb(0, 0, 0));
  char info[96];
  std::snprintf(info, sizeof info, " %dx%d  cap %d fps  frame %d  %u.%01u s ", kW, kH, frame_cap(),
                frame, unsigned(elapsed_ms / 1000), unsigned(elapsed_ms / 100 % 10));
  centred_text(84, info, rgb(255, 255, 0), rgb(0, 0, 96));
  centred_text(kH - 16, " Esc or close ends - drag the window with the left button ",
               rgb(200, 200, 200), rgb(0, 0, 0));
  draw_stop();
}

}  // namespace

int show_test_pattern(int seconds) {
  Options o = options();
  o.virtual_clock = false;  // a real window: the SDL back end
  init(o);
  if (!display_available()) {
    std::fprintf(stderr, "copperline: %s\n", terminal_safe(display_error()).c_str());
    shutdown();
    return 1;
  }
  if (!open_window(kW, kH, kW, kH, 32, "Copperline test pattern")) {
    shutdown();
    return 1;
  }
  set_frame_cap(60);
  show_window();
  arm_input();
  const uint32_t start = millis();
  const uint32_t limit = seconds > 0 ? uint32_t(seconds < 86400 ? seconds : 86400) * 1000u : 0u;
  for (int frame = 0;; ++frame) {
    const uint32_t elapsed = millis() - start;
    if (limit != 0 && elapsed >= limit) break;
    draw_pattern(frame, elapsed);
    flip();
    if (poll_window_events())
      begin_window_drag();
    else
      sleep_ms(1);
    if (quit_requested() || key_state(kEscape)) break;
  }
  close_screen();
  shutdown();
  return 0;
}

}  // namespace cl::plat
