// The logo and the background picture.
//
// The logo is sprite 1 / 3D sprite 1, drawn inside the frame's 3D batch. A
// wobbling logo is cut once at build time into one-pixel strips (rows for the
// modes 1..5, columns for 6..7), each its own texture sprite and 3D sprite, so
// a frame only issues one 3D-sprite draw per strip. A movie logo decodes its
// frames straight from the image's bytes into sprite 1.
//
// The background picture is sprite 2, drawn colour-keyed and centred.
#include "fx/pictures/pictures.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "fx/core/core.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::pictures {

namespace {

using image::Block;

constexpr uint32_t kLogoArea = 44;
constexpr uint32_t kLogoAreaSize = 524288;
constexpr uint32_t kBackgroundArea = 8;
constexpr uint32_t kBackgroundAreaSize = 262144;
constexpr int kLogoSprite = 1;
constexpr int kLogoSprite3d = 1;
constexpr int kBackgroundSprite = 2;
constexpr float kWobbleStep = 1.5f;

struct Strip {
  int index;  // row or column number in the picture (1 ..)
  int off;    // first pixel of the strip along the row or column
  int sprite;
  int s3d;
};

struct Logo {
  bool built = false;    // a build ran and left something that can be drawn
  bool movie = false;    // configured as a movie (the wobble mode is ignored)
  int movie_handle = 0;  // 0: no movie could be opened
  bool movie_failed = false;
  bool has_s3d = false;  // 3D sprite 1 exists
  int mode = 0;
  int32_t w = 0, h = 0;
  int32_t x = 0, y = 0;
  std::vector<Strip> rows;
  std::vector<Strip> cols;
  float phase = 0.0f;
  float step = kWobbleStep;
  int32_t alpha = 0;
  int32_t frame_count = 0;
};

Logo g_logo;

struct Background {
  int32_t x = 0, y = 0;
};

Background g_back;

int round_pos(float v) { return int(std::nearbyint(v)); }

int32_t centred(int32_t screen, int32_t size) { return screen / 2 - size / 2; }

void centre_logo(Logo& L) {
  const Settings& s = cl::run().settings;
  L.x = s.logo_x;
  L.y = s.logo_y;
  if (L.x == -1) L.x = centred(s.screen_width, L.w);
  if (L.y == -1) L.y = centred(s.screen_height, L.h);
}

// Renders the next movie frame into sprite 1; the first failure stops the
// movie for good with one warning.
void movie_next(Logo& L) {
  if (L.movie_failed || L.movie_handle == 0) return;
  if (!plat::movie_render_next(L.movie_handle, kLogoSprite)) {
    L.movie_failed = true;
    plat::warn("LG0", "logo.picture", "the logo movie cannot be decoded; the logo is left out");
  }
}

bool movie_showing(const Logo& L) { return L.movie_handle != 0 && !L.movie_failed && L.has_s3d; }

void build_movie(Logo& L) {
  const Settings& s = cl::run().settings;
  const int64_t len = std::clamp<int64_t>(s.movie_size, 0, kLogoAreaSize);
  image::Content c = image::open_payload(cl::run().image.area(Block::LG0, kLogoArea), kLogoAreaSize,
                                         size_t(len), "logo movie", "LG0", "logo.picture");
  if (!c.ok) return;  // open_payload has warned
  if (c.data == nullptr || c.size == 0) {
    plat::warn("LG0", "logo.picture", "the logo movie is empty; the logo is left out");
    return;
  }
  const int movie = plat::movie_open_memory(c.data, c.size);
  if (movie == 0) return;  // the movie service has said why
  const int w = plat::movie_width(movie);
  const int h = plat::movie_height(movie);
  if (w <= 0 || h <= 0) {
    plat::movie_close(movie);
    plat::warn("LG0", "logo.picture", "the logo movie has no picture; the logo is left out");
    return;
  }
  if (plat::sprite_create(w, h, kLogoSprite, true) == 0 ||
      plat::sprite3d_create(kLogoSprite, kLogoSprite3d) == 0) {
    plat::movie_close(movie);
    plat::warn("LG0", "logo.picture", "no sprite for the logo movie; the logo is left out");
    return;
  }
  L.movie_handle = movie;
  L.has_s3d = true;
  L.w = w;
  L.h = h;
  centre_logo(L);
  L.built = true;
}

// Cuts the strips of the current drawing buffer (sprite 1): rows at (0, i)
// of (w - 1) x 1, or columns at (i, 0) of 1 x (h - 1). The see-through ends
// of a strip are left off (a strip that is see-through throughout is not cut
// at all): they would draw nothing, and a logo on black saves most of its
// per-frame pixel work that way. `off` keeps where the cut strip starts.
void cut_strips(Logo& L, bool rows_wanted) {
  std::vector<Strip>& out = rows_wanted ? L.rows : L.cols;
  const int count = rows_wanted ? L.h - 1 : L.w - 1;
  const int len = rows_wanted ? L.w - 1 : L.h - 1;
  if (count <= 0 || len <= 0) return;
  const plat::Surface* src = plat::sprite_surface(kLogoSprite);
  if (src == nullptr || src->w != L.w || src->h != L.h) return;
  const bool keyed = src->keyed;
  out.reserve(size_t(count));
  for (int i = 1; i <= count; ++i) {
    auto texel = [&](int k) { return rows_wanted ? src->at(k, i) : src->at(i, k); };
    int first = 0, last = len - 1;
    if (keyed) {
      while (first < len && plat::is_key_transparent(texel(first))) ++first;
      if (first == len) continue;
      while (plat::is_key_transparent(texel(last))) --last;
    }
    const int n = last - first + 1;
    const int sp = rows_wanted ? plat::sprite_grab(first, i, n, 1, 0, true)
                               : plat::sprite_grab(i, first, 1, n, 0, true);
    if (sp == 0) continue;
    const int s3d = plat::sprite3d_create(sp);
    if (s3d == 0) {
      plat::sprite_free(sp);
      continue;
    }
    out.push_back({i, first, sp, s3d});
  }
}

void build_picture(Logo& L) {
  const Settings& s = cl::run().settings;
  image::Content c = image::open_payload(cl::run().image.area(Block::LG0, kLogoArea), kLogoAreaSize,
                                         kLogoAreaSize, "logo", "LG0", "logo.picture");
  if (!c.ok) return;  // open_payload has warned
  const bool loaded = plat::sprite_load(c.data, c.size, kLogoSprite, true) != 0;
  image::release_content(c);
  if (!loaded) {
    plat::warn("LG0", "logo.picture",
               "the logo picture cannot be decoded (" + plat::last_picture_error() +
                   "); the logo is left out");
    return;
  }
  L.w = plat::sprite_width(kLogoSprite);
  L.h = plat::sprite_height(kLogoSprite);
  centre_logo(L);
  L.mode = s.logo_mode;
  L.step = kWobbleStep;
  if (L.mode == 0) {
    L.has_s3d = plat::sprite3d_create(kLogoSprite, kLogoSprite3d) != 0;
    L.built = L.has_s3d;
    return;
  }
  // Only the strip set the mode draws is cut: the mode never changes after
  // the build, and a large picture would otherwise be held three times over.
  if (L.mode >= 1 && L.mode <= 7) {
    plat::buffer_select(kLogoSprite);
    cut_strips(L, L.mode <= 5);
    plat::buffer_select(-1);
  }
  plat::sprite_free(kLogoSprite);
  L.built = !L.rows.empty() || !L.cols.empty();
}

void draw_wobble(Logo& L, int alpha) {
  if (L.mode < 1 || L.mode > 7) return;
  L.phase += L.step;
  if (L.phase > 360.0f) L.phase = 0.0f;
  const float phase = L.phase;
  const float step = L.step;
  const int64_t x = L.x;
  const int64_t y = L.y;
  auto show = [](const Strip& s, int64_t px, int64_t py, int a) {
    plat::sprite3d_display(s.s3d, float(px), float(py), a);
  };
  // Row strips start at (x + off, y + i) unwobbled, column strips at (x + i, y + off).
  switch (L.mode) {
    case 1:
      for (const Strip& s : L.rows) {
        const float a = float(s.index) * step + phase;
        show(s, x + s.off, y + s.index + round_pos(20.0f * cosine_deg(a)), alpha);
      }
      break;
    case 2:
      for (const Strip& s : L.rows) {
        const float a = float(s.index) * step + phase;
        show(s, x + s.off + round_pos(20.0f * sine_deg(a)), y + s.index, alpha);
      }
      break;
    case 3:
      for (const Strip& s : L.rows) {
        const float a = float(s.index) * step + phase;
        show(s, x + s.off + round_pos(20.0f * cosine_deg(a)),
             y + s.index + round_pos(20.0f * sine_deg(a)), alpha);
      }
      break;
    case 4:
      // The row's own offset is dropped: all rows fall into one 80-pixel band.
      for (const Strip& s : L.rows) {
        const float a = float(s.index) * step + phase;
        show(s, x + s.off, y + round_pos(40.0f * sine_deg(a)), alpha);
      }
      break;
    case 5:
      // As mode 4, and the rows carry their own alpha, not the logo's: nearly
      // opaque at the bottom of the band, faint at its top.
      for (const Strip& s : L.rows) {
        const float sn = sine_deg(float(s.index) * step + phase);
        show(s, x + s.off, y + round_pos(40.0f * sn),
             std::clamp(round_pos(150.0f + 100.0f * sn), 0, 255));
      }
      break;
    case 6:
      // One degree per column: the column index itself, not index x step.
      for (const Strip& s : L.cols) {
        const float a = float(s.index) + phase;
        show(s, x + s.index + round_pos(20.0f * sine_deg(a)), y + s.off, alpha);
      }
      break;
    case 7:
      for (const Strip& s : L.cols) {
        const float a = float(s.index) * step + phase;
        show(s, x + s.index, y + s.off + round_pos(20.0f * sine_deg(a)), alpha);
      }
      break;
    default: break;
  }
}

}  // namespace

void logo_build() {
  g_logo = Logo{};
  Logo& L = g_logo;
  L.movie = cl::run().settings.logo_movie != 0;
  if (L.movie)
    build_movie(L);
  else
    build_picture(L);
  L.alpha = cl::run().settings.logo_fade != 0 ? 0 : 255;
}

bool logo_is_movie() { return g_logo.movie && g_logo.movie_handle != 0; }

void logo_before_loop() {
  Logo& L = g_logo;
  if (!L.movie) return;
  L.mode = 0;
  cl::run().settings.logo_mode = 0;  // a movie never wobbles
  if (!movie_showing(L)) return;
  plat::batch_begin();
  movie_next(L);
  if (movie_showing(L)) plat::sprite3d_display(kLogoSprite3d, float(L.x), float(L.y), 0);
  plat::batch_end();
}

void logo_loop_start() {
  g_logo.alpha = cl::run().settings.logo_fade != 0 ? 0 : 255;
  g_logo.phase = 0.0f;
  g_logo.frame_count = 0;
}

void logo_restart() {
  if (cl::run().settings.logo_fade != 0) g_logo.alpha = 0;
}

void logo_draw() {
  Logo& L = g_logo;
  const Settings& s = cl::run().settings;
  int32_t& state = cl::run().settings.sw.logo;
  if (state == 0) return;

  // Fade.
  if (s.logo_fade != 0) {
    if (state == -1) {
      L.alpha -= 5;
      if (L.alpha < 0) {
        state = 0;
        L.alpha = 0;  // drawn once more, invisibly
      }
    } else {
      // The alpha climbs while it stays below the limit. It is kept as is, so
      // a limit above 256 takes it past 255 (a fade-out then stays opaque
      // until it is back under 256); only what the renderer gets is cut to
      // 0..255. Below 0 it is held at 0, which draws the same and cannot
      // run over with a negative step.
      const int64_t next = int64_t(L.alpha) + s.logo_fade_step;
      if (next < s.logo_fade_max) L.alpha = int32_t(std::max<int64_t>(next, 0));
    }
  } else if (state == -1) {
    state = 0;  // no fade-out: gone at once
    return;
  }
  if (!L.built) return;
  const int alpha = std::clamp(L.alpha, 0, 255);

  if (L.movie) {
    if (!movie_showing(L)) return;
    if (L.frame_count < INT32_MAX) ++L.frame_count;  // a huge delay holds the frame
    if (L.frame_count > s.movie_delay) {
      L.frame_count = 0;
      movie_next(L);
      if (!movie_showing(L)) return;
    }
    plat::sprite3d_display(kLogoSprite3d, float(L.x), float(L.y), alpha);
    return;
  }
  if (L.mode != 0) {
    draw_wobble(L, alpha);
    return;
  }
  if (L.has_s3d) plat::sprite3d_display(kLogoSprite3d, float(L.x), float(L.y), alpha);
}

void logo_shutdown() {
  Logo& L = g_logo;
  if (L.movie_handle == 0) return;
  if (movie_showing(L)) {
    plat::batch_begin();
    movie_next(L);
    if (movie_showing(L)) plat::sprite3d_display(kLogoSprite3d, float(L.x), float(L.y), 0);
    plat::batch_end();
  }
  plat::movie_close(L.movie_handle);
  L.movie_handle = 0;
  if (L.has_s3d) plat::sprite3d_free(kLogoSprite3d);
  L.has_s3d = false;
  L.built = false;
}

void background_build() {
  const Settings& s = cl::run().settings;
  image::Content c =
      image::open_payload(cl::run().image.area(Block::BAK, kBackgroundArea), kBackgroundAreaSize,
                          kBackgroundAreaSize, "background picture", "BAK", "background.picture");
  if (c.ok && plat::sprite_load(c.data, c.size, kBackgroundSprite, false) == 0)
    plat::warn("BAK", "background.picture",
               "the background picture cannot be decoded (" + plat::last_picture_error() +
                   "); it is left out");
  image::release_content(c);
  // sprite_width/height are 0 for a missing sprite: the position then comes
  // from a size of 0 and nothing is drawn.
  g_back.x = centred(s.screen_width, plat::sprite_width(kBackgroundSprite));
  g_back.y = centred(s.screen_height, plat::sprite_height(kBackgroundSprite));
}

void background_draw() {
  if (!plat::sprite_exists(kBackgroundSprite)) return;
  plat::sprite_display(kBackgroundSprite, g_back.x, g_back.y, true);
}

void background_free() {
  if (plat::sprite_exists(kBackgroundSprite)) plat::sprite_free(kBackgroundSprite);
}

int32_t logo_alpha() { return g_logo.alpha; }
int32_t logo_x() { return g_logo.x; }
int32_t logo_y() { return g_logo.y; }
float logo_phase() { return g_logo.phase; }
int logo_row_strips() { return int(g_logo.rows.size()); }
int logo_column_strips() { return int(g_logo.cols.size()); }
int32_t background_x() { return g_back.x; }
int32_t background_y() { return g_back.y; }

}  // namespace cl::fx::pictures
