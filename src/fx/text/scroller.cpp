// Text scrollers: a strip two cells wider than the screen into which the text
// in view is painted each frame, shown flat or as a wave of one-column slices.
// Also the player's four text effects (two wave scrollers, two text lines).

#include <cmath>
#include <cstdlib>

#include "fx/core/core.h"
#include "fx/text/blit.h"
#include "fx/text/text.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::text {

namespace {

std::array<std::array<Scroller, kScrollerEntries>, 2> g_scrollers{};

// The wave's y for each whole-number phase 0..719, kept for entries 0 and 1 of
// each kind (the player's); refreshed when the wave is set.
struct WaveTable {
  bool ready = false;
  int y = 0;
  int amplitude = 0;
  std::array<int32_t, 720> at{};
};
constexpr int kTabled = 2;
std::array<std::array<WaveTable, kTabled>, 2> g_wave{};
const WaveTable kNoTable{};

// A seek's unseen frames leave a strip's painting undone while a later
// painting covers the whole strip: the last such painting waits here (what
// it paints: characters first .. first + length - 1 of the text, then maybe
// the space, from pen x) and is painted before anything else reaches the
// strip: a painting that does not cover it, or a frame that is drawn.
struct Waiting {
  bool on = false;
  int64_t first = 0;
  size_t length = 0;
  bool space = false;
  int pen_x = 0;
};
std::array<std::array<Waiting, kScrollerEntries>, 2> g_waiting{};

bool valid(int kind, int entry) {
  return kind >= 0 && kind < 2 && entry >= 0 && entry < kScrollerEntries;
}
int cell_of(int kind) { return kCellSize[kind + 1]; }

std::string_view text_of(int number) {
  if (number < 0 || number >= int(cl::run().lib->texts.size())) return {};
  return cl::run().lib->texts[size_t(number)];
}

// Vertical shift of a slice: sin(phase * pi / 360) * amplitude in single
// precision, then y + shift rounded to the nearest row.
inline int32_t wave_y(int y, double phase, int amplitude) {
  const double p = std::fmod(phase, 720.0);
  const float shift = sine_phase(p) * float(amplitude);
  return round_even(double(y) + double(shift));
}

void prepare_wave(int kind, int entry) {
  if (entry >= kTabled) return;
  Scroller& sc = g_scrollers[kind][entry];
  WaveTable& t = g_wave[kind][entry];
  t.y = sc.y;
  t.amplitude = sc.amplitude;
  for (int p = 0; p < 720; ++p) t.at[size_t(p)] = wave_y(sc.y, p, sc.amplitude);
  t.ready = true;
}

void show_wave(Scroller& sc, const plat::Surface& strip, plat::Surface& dst, int s,
               const WaveTable& table) {
  const int step = sc.slice_width < 2 ? 1 : sc.slice_width;
  const int last_c = sc.strip_width - s;
  const double dstep = double(sc.phase_step);
  // One-column slices at whole-number phases use the table: the player's waves.
  const bool integral = table.ready && table.y == sc.y && table.amplitude == sc.amplitude &&
                        dstep == std::floor(dstep) && sc.phase == std::floor(sc.phase);
  double phase = sc.phase;
  if (plat::is_unseen(dst)) {
    // A seek's unseen frame: only the phase moves on (below).
  } else if (integral && sc.slice_width == 1) {
    // One column per slice: strip column c + 1 goes to screen column x + c.
    int64_t p = int64_t(std::fmod(phase, 720.0));
    if (p < 0) p += 720;
    const int64_t ds = int64_t(std::fmod(dstep, 720.0));
    const int64_t n_cols = int64_t(last_c) + 1;
    // Columns that land on the buffer: x + c in [0, dst.w), c + 1 < strip.w.
    const int64_t c0 = std::max<int64_t>(0, -int64_t(sc.x));
    const int64_t c1 = std::min<int64_t>({n_cols, int64_t(dst.w) - sc.x, int64_t(strip.w) - 1});
    p = (p + (c0 % 720) * ds) % 720;
    if (p < 0) p += 720;
    const size_t sstride = size_t(strip.w), dstride = size_t(dst.w);
    for (int64_t c = c0; c < c1; ++c) {
      const int64_t dy = table.at[size_t(p)];
      p += ds;
      if (p >= 720) p -= 720;
      if (p < 0) p += 720;
      const int64_t r0 = std::max<int64_t>(0, -dy);
      const int64_t r1 = std::min<int64_t>(std::min(s, strip.h), int64_t(dst.h) - dy);
      if (r0 >= r1) continue;
      const uint32_t* sp = strip.px.data() + size_t(r0) * sstride + size_t(c + 1);
      uint32_t* dp = dst.px.data() + size_t(dy + r0) * dstride + size_t(int64_t(sc.x) + c);
      for (int64_t r = r0; r < r1; ++r, sp += sstride, dp += dstride) {
        const uint32_t px = *sp;
        if (!plat::is_key_transparent(px)) *dp = px | 0xFF000000u;
      }
    }
  } else {
    for (int c = 0; c <= last_c; c += step) {
      const int64_t dx = int64_t(sc.x) + c;
      if (dx >= dst.w) break;
      if (dx + sc.slice_width > 0)
        detail::blit(strip, c + sc.slice_width, 0, sc.slice_width, s, dst, int(dx),
                     wave_y(sc.y, phase, sc.amplitude), true);
      phase += dstep;
    }
  }
  // Over the frame the first slice's phase moves by phase speed x phase step
  // (each slice added one step, and all but phase speed of them are taken
  // back). The phase is kept within one period, exactly for whole-number
  // phases, so that a demo running for days keeps the same wave.
  const double next = sc.phase + double(sc.phase_speed) * dstep;
  sc.phase = std::fmod(next, 720.0);
  if (!std::isfinite(sc.phase)) sc.phase = 0;
}

}  // namespace

const Scroller& scroller(int kind, int entry) {
  static const Scroller empty{};
  return valid(kind, entry) ? g_scrollers[kind][entry] : empty;
}

void create_scroller(int kind, int entry, int text_number, int font_slot, int y, int x,
                     int visible_width) {
  if (!valid(kind, entry)) return;
  refresh_display_size();
  Scroller& sc = g_scrollers[kind][entry];
  g_waiting[kind][entry] = {};  // a new strip
  const int s = cell_of(kind);
  sc.text_number = text_number;
  sc.font_slot = font_slot;
  sc.x = x;
  sc.y = y;
  sc.speed = 1;
  sc.position = 1;
  sc.text_length = int(text_of(text_number).size()) + 1;
  sc.wave_on = 0;
  if (sc.strip != 0) plat::sprite_free(sc.strip);
  sc.strip = 0;
  const int64_t width = int64_t(visible_width) + 2 * s;
  if (visible_width < 0 || width > plat::kMaxPictureSide) {
    // Said once: the timeline creates the scrollers afresh at every restart.
    static int64_t warned_width[2] = {-1, -1};
    if (width != warned_width[kind])
      plat::warn("scroller strip of " + std::to_string(width) +
                 " pixels refused; the text is left out");
    warned_width[kind] = width;
    sc.strip_width = 0;
    sc.pen_x = 0;
    return;
  }
  sc.strip_width = int(width);
  sc.pen_x = visible_width;
  sc.strip = plat::sprite_create(sc.strip_width, s);  // cleared to the transparent colour
}

void set_scroller_wave(int kind, int entry, int slice_width, float phase_step, int amplitude,
                       float phase_speed) {
  if (!valid(kind, entry)) return;
  Scroller& sc = g_scrollers[kind][entry];
  sc.slice_width = slice_width;
  sc.phase_step = std::isfinite(phase_step) ? phase_step : 0.0f;
  sc.amplitude = amplitude;
  sc.phase_speed = std::isfinite(phase_speed) ? phase_speed : 0.0f;
  sc.phase = 0;
  sc.wave_on = (sc.phase_step != 0.0f && amplitude != 0) ? 1 : 0;
  prepare_wave(kind, entry);
}

void set_scroller_speed(int kind, int entry, int speed) {
  if (!valid(kind, entry)) return;
  const int64_t a = std::llabs(int64_t(speed));
  g_scrollers[kind][entry].speed = int(std::min<int64_t>(a, INT32_MAX));
}

void free_scroller(int kind, int entry) {
  if (!valid(kind, entry)) return;
  Scroller& sc = g_scrollers[kind][entry];
  if (sc.strip != 0) plat::sprite_free(sc.strip);
  sc = Scroller{};
  g_waiting[kind][entry] = {};
  if (entry < kTabled) g_wave[kind][entry].ready = false;
}

void draw_scroller(int kind, int entry) {
  if (!valid(kind, entry)) return;
  Scroller& sc = g_scrollers[kind][entry];
  if (sc.strip == 0) return;
  plat::Surface* strip = plat::sprite_surface(sc.strip);
  if (strip == nullptr) return;
  const int s = cell_of(kind);
  const std::string_view text = text_of(sc.text_number);
  Waiting& waiting = g_waiting[kind][entry];
  auto paint_waiting = [&] {
    if (!waiting.on) return;
    waiting.on = false;
    const std::string_view part = waiting.first < int64_t(text.size())
                                      ? text.substr(size_t(waiting.first), waiting.length)
                                      : std::string_view{};
    plat::buffer_select(sc.strip);
    draw_strip_text(kind + 1, sc.font_slot, waiting.pen_x, part, waiting.space);
    plat::buffer_select(-1);
  };
  if (!plat::unseen()) paint_waiting();

  // 1-3. Paint the characters in view into the strip; it is never cleared.
  const int n = (sc.strip_width - sc.pen_x) / s + 1;
  const int64_t first = int64_t(sc.position) - 1;  // index into text + space
  const int64_t avail = std::max<int64_t>(0, int64_t(sc.text_length) - first);
  const int64_t count = std::min<int64_t>(n, avail);
  if (count > 0) {
    std::string_view part;
    bool space = false;
    if (first < int64_t(text.size())) {
      part = text.substr(size_t(first),
                         size_t(std::min<int64_t>(count, int64_t(text.size()) - first)));
      space = int64_t(part.size()) < count;
    } else {
      space = true;  // only the appended space is left
    }
    const bool trail = sc.speed > s && count < n;
    if (plat::unseen() && !trail &&
        strip_text_covers(kind + 1, sc.font_slot, sc.pen_x, part, space, *strip)) {
      waiting = {true, first, part.size(), space, sc.pen_x};  // the last one is covered by it
    } else {
      paint_waiting();
      plat::buffer_select(sc.strip);
      draw_strip_text(kind + 1, sc.font_slot, sc.pen_x, part, space);
      plat::buffer_select(-1);
    }
    // Faster than a cell per frame the appended space can no longer wipe the
    // whole trail: clear what lies right of the text's end.
    if (trail) {
      const int64_t end = int64_t(sc.pen_x) + count * s;
      if (end < sc.strip_width)
        detail::fill(*strip, int(std::max<int64_t>(end, 0)), 0, sc.strip_width, s, 0xFF000000u);
    }
  } else {
    plat::buffer_select(-1);
  }

  // 4-5. Move on; past the text's end it starts again beyond the right edge.
  int64_t pen = int64_t(sc.pen_x) - sc.speed;
  int64_t pos = sc.position;
  if (pen < -s) {
    // One character per cell the pen passed (just one at speeds up to a cell).
    const int64_t k = (-s - pen + s - 1) / s;
    pos += k;
    pen += k * s;
  }
  if (pos > sc.text_length) {
    pos = 1;
    pen = sc.strip_width - s;
  }
  sc.position = int(pos);
  sc.pen_x = int(pen);

  // 6. Show the strip.
  plat::Surface& dst = plat::current_buffer();
  if (sc.wave_on) {
    show_wave(sc, *strip, dst, s, entry < kTabled ? g_wave[kind][entry] : kNoTable);
  } else {
    detail::blit(*strip, 0, 0, sc.strip_width, s, dst, sc.x, sc.y, true);
  }
}

// ---------------------------------------------------------------------------
// The player's text effects
// ---------------------------------------------------------------------------

void create_scrollers(int mask) {
  Settings& st = cl::run().settings;
  const Switches& w = st.sw;
  const int sw = st.screen_width;
  const int sh = st.screen_height;
  if ((mask & 1) && w.scroller1) {
    if (st.scroller1_y == -1) st.scroller1_y = sh / 2 - 8;
    create_scroller(0, 0, 2, 0, st.scroller1_y, 0, sw);
    set_scroller_wave(0, 0, 1, 1.0f, st.scroller1_wave_height, -float(st.scroller1_wave_speed));
  }
  if ((mask & 2) && w.scroller2) {
    if (st.scroller2_y == -1) st.scroller2_y = sh / 2 - 16;
    create_scroller(1, 0, 3, 0, st.scroller2_y, 0, sw);
    set_scroller_wave(1, 0, 1, 1.0f, st.scroller2_wave_height, float(st.scroller2_wave_speed));
  }
  if ((mask & 4) && w.bottom_line && st.bottom_scrolls) {
    create_scroller(0, 1, 4, 0, st.bottom_y, 0, sw);
    set_scroller_speed(0, 1, st.bottom_speed);
  }
  if ((mask & 8) && w.top_line && st.top_scrolls) {
    create_scroller(1, 1, 1, 0, st.top_y, 0, sw);
    set_scroller_speed(1, 1, st.top_speed);
  }
}

void free_scrollers(int mask) {
  if (mask & 1) free_scroller(0, 0);
  if (mask & 2) free_scroller(1, 0);
  if (mask & 4) free_scroller(0, 1);
  if (mask & 8) free_scroller(1, 1);
}

void draw_scroller1() { draw_scroller(0, 0); }
void draw_scroller2() { draw_scroller(1, 0); }

void draw_top_line() {
  const Settings& st = cl::run().settings;
  if (st.top_scrolls) {
    draw_scroller(1, 1);
    return;
  }
  draw_font_text(2, 0, st.screen_width / 2 + 16, st.top_y, text_of(1), 1, true);
}

void draw_bottom_line() {
  const Settings& st = cl::run().settings;
  if (st.bottom_scrolls) {
    draw_scroller(0, 1);
    return;
  }
  draw_font_text(1, 0, st.screen_width / 2 + 8, st.bottom_y, text_of(4), 1, true);
}

}  // namespace cl::fx::text
