// Copper bars: full-width bars of one colour at their centre row, fading to
// black at both edges. The bouncing bars rise from a line below the middle of
// the screen one after another; the separator bar marks both borders.
#include <algorithm>
#include <string>

#include "fx/core/core.h"
#include "fx/raster/raster.h"
#include "fx/raster/raster_util.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::raster {

namespace {

// One table holds both the bouncing bars and the separator, told apart by index alone, so creating
// a bar on an index in use replaces the bar there.
std::array<CopperBar, kCopperBars> g_bars;
int g_bouncing = 0;   // bars 1..g_bouncing are the bouncing bars
int g_separator = 0;  // record of the separator bar, 0 when none was made
bool g_height_warned = false;
// Two separate budgets: bouncing bars that spend theirs cannot take the separator's pixels.
FrameWork g_bar_work{"copper bars", "COP", "copper.bar_height_px", kFrameWorkCopper};
FrameWork g_separator_work{"separator bars", "RAS", "", kFrameWorkCopper};

bool valid(int index) { return index >= 0 && index < kCopperBars; }

// Heights below 1 become 2, not 1, so such a bar still has a black row above its coloured one.
// Nothing clears the warned flag, so a second build with an excessive height is limited silently.
int32_t bar_height(int32_t h) {
  if (h < 1) return 2;
  if (h > kCopperHeightMax) {
    if (!g_height_warned)
      plat::warn("COP", "copper.bar_height_px",
                 "copper bar height " + std::to_string(h) + " is limited to " +
                     std::to_string(kCopperHeightMax));
    g_height_warned = true;
    return kCopperHeightMax;
  }
  return h;
}

// Row k = half height has the full colour, rows k +- j (1 - j / k) of it.
void prepare(CopperBar& bar, int32_t colour, int32_t h) {
  bar.half_height = h / 2;
  // The width is fixed here, so the display size has to be refreshed before this call.
  bar.width = std::max(0, cl::run().lib->display_w);
  bar.rows.assign(size_t(h), plat::pack_rgb(0, 0, 0));
  const int32_t k = bar.half_height;
  float cur[3], step[3];
  for (int c = 0; c < 3; ++c) {
    cur[c] = float((colour >> (8 * c)) & 255);
    step[c] = k > 0 ? cur[c] / float(k) : 0.0f;  // a bar of height 1 has no fade
  }
  for (int32_t j = 0; j <= k; ++j) {
    uint32_t p = plat::pack_rgb(channel(cur[0]), channel(cur[1]), channel(cur[2]));
    // With h = 8 and a channel of 200, k is 4 and the step 50: row 4 gets 200, rows 3 and 5 get
    // 150, and row 0 gets 0. Row 8 lies outside the bar, hence the range test for even heights.
    for (int32_t row : {k - j, k + j})
      if (row >= 0 && row < h) bar.rows[size_t(row)] = p;
    for (int c = 0; c < 3; ++c) cur[c] -= step[c];
  }
  bar.made = true;
}

// Fills the bar's rows from screen row `top` on, opaque, cut at the buffer,
// when the pixels fit the frame's work (no budget: always).
void fill_rows(const CopperBar& bar, int64_t top, FrameWork* work) {
  plat::Surface& buf = plat::current_buffer();
  const int w = std::min(bar.width, buf.w);
  if (w <= 0) return;
  const int64_t y0 = std::max<int64_t>(0, top);
  const int64_t y1 = std::min<int64_t>(buf.h, top + int64_t(bar.rows.size()));
  // Only pixels inside the buffer are charged; a bar wholly off screen costs nothing.
  if (y1 > y0 && work && !work->take((y1 - y0) * w)) return;
  if (plat::is_unseen(buf)) return;  // a seek's unseen frame: the work is charged, nothing drawn
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* out = buf.row(int(y));
    // Subtracting top keeps the fade in place when the bar is cut: with top = -3, screen row 0
    // shows bar row 3.
    std::fill(out, out + w, bar.rows[size_t(y - top)]);
  }
}

void draw_bar(int index, int centre_y, bool advance, FrameWork* work = nullptr) {
  if (!valid(index)) return;
  CopperBar& bar = g_bars[size_t(index)];
  if (!bar.made) return;
  const int32_t top = centre_y - bar.half_height;
  if (!bar.moving) {
    fill_rows(bar, top, work);
    return;
  }
  // The offset comes from the phase before it advances, so the start phase itself is shown first.
  // The advance does not depend on fill_rows, so a bar left out for lack of budget keeps its place
  // in the motion.
  const float offset = sine_phase(double(bar.phase)) * float(bar.amplitude);
  if (advance) {
    bar.phase += bar.speed;
    switch (bar.mode) {
      case 0:
        if (bar.phase > 720.0f) bar.phase -= 720.0f;
        break;
      case 1:
        if (bar.phase > 360.0f) bar.phase -= 360.0f;
        break;
      // Phases 360 to 720 are the negative half of the sine, so with a positive amplitude the bar
      // stays at or above its centre line. Going back by 360 skips the positive half: 718 plus a
      // speed of 5 gives 723, then 363, and the bar bounces.
      case 2:
        if (bar.phase > 720.0f) bar.phase -= 360.0f;
        break;
      default: break;
    }
  }
  fill_rows(bar, round_even(double(float(top) + offset)), work);
}

}  // namespace

// A request is granted whole or not at all. After one refusal the spent flag refuses smaller
// requests too: with a budget of 1000 and 900 used, 200 fails and a following 50 fails as well.
bool FrameWork::take(int64_t n) {
  if (!spent && used + n <= budget) {
    used += n;
    return true;
  }
  spent = true;
  if (!warned)
    plat::warn(block, field,
               std::string(owner) + ": the frame's work budget (" + std::to_string(budget) +
                   " pixels) is spent; its further bars in such frames are left out");
  warned = true;
  return false;
}

void create_moving_copper_bar(int index, int32_t colour, int32_t height, int32_t amplitude,
                              int32_t speed, int64_t start_phase, int32_t mode) {
  if (!valid(index)) return;
  refresh_display_size();
  CopperBar& bar = g_bars[size_t(index)];
  bar.moving = 1;
  // A start outside the half period the mode uses is moved to a zero of the sine, where the bar
  // sits on its centre line.
  if (mode == 2 && start_phase < 360) start_phase = 720;
  if (mode == 1 && start_phase > 360) start_phase = 0;
  bar.amplitude = amplitude;
  bar.speed = float(speed);
  bar.start_phase = int32_t(std::clamp<int64_t>(start_phase, INT32_MIN, INT32_MAX));
  bar.mode = mode;
  bar.phase = float(bar.start_phase);
  prepare(bar, colour, bar_height(height));
}

// Phase, speed and amplitude of an earlier moving bar stay in the record, but draw_bar ignores
// them while moving is 0.
void create_static_copper_bar(int index, int32_t colour, int32_t height) {
  if (!valid(index)) return;
  refresh_display_size();
  CopperBar& bar = g_bars[size_t(index)];
  bar.moving = 0;
  prepare(bar, colour, bar_height(height));
}

void draw_copper_bar(int index, int centre_y) { draw_bar(index, centre_y, true); }
// Shows the bar at its current phase without advancing it, so a repeated draw in one frame does
// not speed up the motion.
void show_copper_bar(int index, int centre_y) { draw_bar(index, centre_y, false); }

void free_copper_bar(int index) {
  if (!valid(index)) return;
  g_bars[size_t(index)] = CopperBar{};
}

const CopperBar& copper_bar(int index) {
  static const CopperBar none{};
  return valid(index) ? g_bars[size_t(index)] : none;
}

int copper_bars_built() { return g_bouncing; }

int64_t copper_work_used() { return g_bar_work.used; }

// ---------------------------------------------------------------------------
// The player's use
// ---------------------------------------------------------------------------

void copper_build() {
  Settings& s = cl::run().settings;
  // This clears the separator's record as well, so separator_build has to run after this function.
  for (CopperBar& bar : g_bars) bar = CopperBar{};  // a new run
  g_separator = 0;
  g_bar_work.reset_run();
  int32_t n = s.copper_count;
  if (n > kCopperCountMax) {
    plat::warn("COP", "copper.bar_count",
               "copper bar count " + std::to_string(n) + " is limited to " +
                   std::to_string(kCopperCountMax));
    n = kCopperCountMax;
  }
  if (n < 0) n = 0;
  s.copper_count = n;  // the separator bar takes the record after the last bar
  g_bouncing = n;
  const int64_t yc = s.copper_centre;
  // With a centre of 200 the amplitude is 125, so the bars peak around row 75.
  const int32_t amplitude = int32_t((yc + 50) / 2);
  const int64_t h = s.copper_height;
  if (n == 0) return;
  // Bar i gets about i / n of the colour: four bars with a channel of 200 get 50, 100, 150 and
  // 200. The return above keeps n = 0 out of this division.
  const float step[3] = {float(s.copper_colour & 255) / float(n),
                         float((s.copper_colour >> 8) & 255) / float(n),
                         float((s.copper_colour >> 16) & 255) / float(n)};
  float sum[3] = {0, 0, 0};
  for (int32_t i = 1; i <= n; ++i) {
    for (int c = 0; c < 3; ++c) sum[c] += step[c];
    int32_t colour = channel(sum[0]) | (channel(sum[1]) << 8) | (channel(sum[2]) << 16);
    // Neighbouring bars start half a bar height apart in phase. With yc = 200 and h = 20 the
    // starts are 340, 350, 360 and 370; mode 2 then moves the first two to 720.
    int64_t start = 2 * yc - h - 50 + (int64_t(i) * h) / 2;
    create_moving_copper_bar(i, colour, s.copper_height, amplitude, s.copper_speed, start, 2);
  }
}

void separator_build() {
  int index = cl::run().settings.separator_number;
  if (!valid(index)) {
    plat::warn("RAS", "",
               "separator bar number " + std::to_string(index) + " is outside the bar table");
    g_separator = 0;
    return;
  }
  g_separator_work.reset_run();
  create_static_copper_bar(index, cl::run().settings.separator_colour, 8);
  g_separator = index;
}

void copper_draw_bars() {
  const int yc = cl::run().settings.copper_centre;
  g_bar_work.begin();
  // Bars are opaque and drawn in ascending order, so a higher number covers a lower one, and a
  // spent budget drops the higher numbers.
  for (int i = 1; i <= g_bouncing; ++i) draw_bar(i, yc, true, &g_bar_work);
}

void separator_draw(int top_y, int bottom_y) {
  if (!g_separator) return;
  g_separator_work.begin();
  // Rows are cut to 16 bits, so 40000 becomes -25536 and the bar falls off screen. Only the first
  // of the two draws may advance a phase.
  draw_bar(g_separator, int16_t(top_y), true, &g_separator_work);
  draw_bar(g_separator, int16_t(bottom_y), false, &g_separator_work);
}

void copper_free() {
  free_copper_bar(1);
  // The separator can occupy record 1 when there are no bouncing bars; its mark must go with the
  // record.
  if (g_separator == 1) g_separator = 0;
}

}  // namespace cl::fx::raster
