// The 3D-sprite quad rasteriser: coverage, texels, blending, key, batches and
// render targets, and quads that must be skipped or cut.
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "gfx_fixture.h"
#include "gfx/sprite_state.h"

namespace cl::test {
namespace {

using plat::pack_rgb;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

class Quads : public Gfx {
 protected:
  // Draws one 3D sprite inside its own batch.
  static void show(int s3d, float x, float y, int alpha) {
    plat::batch_begin();
    plat::sprite3d_display(s3d, x, y, alpha);
    plat::batch_end();
  }
  static int blend(int s, int d, int a) {
    return int(std::nearbyint((s * a + d * (255 - a)) / 255.0));
  }
};

TEST_F(Quads, ZoomedQuadCoversExactlyItsPixels) {
  const int spr = filled(13, 13, rgb(255, 255, 255));
  const int q = plat::sprite3d_create(spr);
  ASSERT_NE(q, 0);
  struct Case {
    float x, y, w, h;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {10, 20, 130, 130, 10, 20, 140, 150},
      {10.5f, 20.5f, 130, 130, 10, 20, 140, 150},  // centres on the left/top edge are in
      {10.6f, 20.4f, 130, 130, 11, 20, 141, 150},
      {-30, -40, 100, 100, 0, 0, 70, 60},        // cut at the left and top
      {600, 450, 100, 100, 600, 450, 640, 480},  // cut at the right and bottom
      {-10, -10, 700, 600, 0, 0, 640, 480},      // larger than the target
      {5, 5, 0.4f, 3, 0, 0, 0, 0},               // too thin to hold a pixel centre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    plat::buffer_clear(0);
    plat::sprite3d_zoom(q, c.w, c.h);
    show(q, c.x, c.y, 255);
    ASSERT_TRUE(covers(plat::back_buffer(), c.x0, c.y0, c.x1, c.y1, kWhite, kBlack));
  }
  // Unzoomed, a 3D sprite has its texture's size.
  const int q2 = plat::sprite3d_create(spr);
  plat::buffer_clear(0);
  show(q2, 3, 4, 255);
  EXPECT_TRUE(covers(plat::back_buffer(), 3, 4, 16, 17, kWhite, kBlack));
}

TEST_F(Quads, TexelsAreSampledNearestAndAlphaBlends) {
  // 2 x 2 texture of four colours stretched to 40 x 20 at (100, 50).
  const uint32_t c[4] = {pack_rgb(200, 100, 50), pack_rgb(0, 255, 0), pack_rgb(0, 0, 255),
                         pack_rgb(255, 255, 0)};
  const int spr = sprite_of(2, 2, {c[0], c[1], c[2], c[3]});
  const int q = plat::sprite3d_create(spr);
  plat::sprite3d_zoom(q, 40, 20);
  plat::buffer_clear(rgb(10, 20, 30));
  show(q, 100, 50, 255);
  const plat::Surface& b = plat::back_buffer();
  EXPECT_EQ(b.at(100, 50), c[0]);
  EXPECT_EQ(b.at(119, 59), c[0]);
  EXPECT_EQ(b.at(120, 59), c[1]);
  EXPECT_EQ(b.at(119, 60), c[2]);
  EXPECT_EQ(b.at(139, 69), c[3]);
  EXPECT_EQ(b.at(140, 69), pack_rgb(10, 20, 30));

  for (int a : {127, 1, 254}) {
    plat::buffer_clear(rgb(10, 20, 30));
    show(q, 100, 50, a);
    EXPECT_EQ(b.at(105, 55), pack_rgb(blend(200, 10, a), blend(100, 20, a), blend(50, 30, a)))
        << "alpha " << a;
  }
  plat::buffer_clear(rgb(10, 20, 30));
  show(q, 100, 50, 0);
  EXPECT_EQ(b.at(105, 55), pack_rgb(10, 20, 30));
  show(q, 100, 50, 400);  // held to 255
  EXPECT_EQ(b.at(105, 55), c[0]);
}

TEST_F(Quads, RotationTurnsAboutTheCentre) {
  const uint32_t red = pack_rgb(255, 0, 0), green = pack_rgb(0, 255, 0);
  // 2 x 1 texture: red on the left, green on the right; quad 40 x 20 at (100, 100).
  const int spr = sprite_of(2, 1, {red, green});
  const int q = plat::sprite3d_create(spr);
  plat::sprite3d_zoom(q, 40, 20);
  plat::sprite3d_rotate(q, 45);
  plat::sprite3d_rotate(q, 45);  // relative: 90 in all
  plat::buffer_clear(0);
  show(q, 100, 100, 255);
  const plat::Surface& b = plat::back_buffer();
  // Turned clockwise about (120, 110): now 20 x 40 at (110, 90), red on top.
  for (int y = 85; y < 135; ++y)
    for (int x = 105; x < 135; ++x) {
      uint32_t want =
          (x >= 110 && x < 130 && y >= 90 && y < 130) ? (y < 110 ? red : green) : kBlack;
      ASSERT_EQ(b.at(x, y), want) << x << "," << y;
    }
  // A full turn more draws it as before; a zoom keeps the rotation.
  plat::sprite3d_rotate(q, 270);
  plat::buffer_clear(0);
  show(q, 100, 100, 255);
  for (int y = 95; y < 125; ++y)
    for (int x = 95; x < 145; ++x) {
      uint32_t want =
          (x >= 100 && x < 140 && y >= 100 && y < 120) ? (x < 120 ? red : green) : kBlack;
      ASSERT_EQ(b.at(x, y), want) << x << "," << y;
    }
}

TEST_F(Quads, FourCornersAreRelativeToTheDisplayPosition) {
  const int spr = filled(8, 8, rgb(255, 255, 255));
  const int q = plat::sprite3d_create(spr);
  plat::sprite3d_corners(q, 0, 0, 50, 0, 50, 30, 0, 30);
  plat::buffer_clear(0);
  show(q, 20, 10, 255);
  EXPECT_TRUE(covers(plat::back_buffer(), 20, 10, 70, 40, kWhite, kBlack));
  // Corners in the other winding (a back face) are drawn too: culling is off.
  plat::culling_off();
  plat::sprite3d_corners(q, 0, 30, 50, 30, 50, 0, 0, 0);
  plat::buffer_clear(0);
  show(q, 20, 10, 255);
  EXPECT_TRUE(covers(plat::back_buffer(), 20, 10, 70, 40, kWhite, kBlack));
}

// A mesh of skewed quads tiling [10, 110)^2 at alpha 128: the top-left rule
// must draw every pixel exactly once (no holes, nothing blended twice).
TEST_F(Quads, SharedEdgesDrawEachPixelOnce) {
  const int spr = filled(4, 4, rgb(255, 255, 255));
  float vx[6][6], vy[6][6];
  for (int i = 0; i <= 5; ++i)
    for (int j = 0; j <= 5; ++j) {
      bool inner = i > 0 && i < 5 && j > 0 && j < 5;
      vx[i][j] = 10 + 20 * i + (inner ? 0.37f * float((i * 7 + j * 3) % 11 - 5) : 0.f);
      vy[i][j] = 10 + 20 * j + (inner ? 0.53f * float((i * 5 + j * 9) % 13 - 6) : 0.f);
    }
  vx[2][2] = 50;  // a corner exactly on a pixel centre line and an edge through centres
  vy[2][2] = 50.5f;
  std::vector<int> quads;
  plat::buffer_clear(0);
  plat::batch_begin();
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      int q = plat::sprite3d_create(spr);
      quads.push_back(q);
      plat::sprite3d_corners(q, vx[i][j], vy[i][j], vx[i + 1][j], vy[i + 1][j], vx[i + 1][j + 1],
                             vy[i + 1][j + 1], vx[i][j + 1], vy[i][j + 1]);
      plat::sprite3d_display(q, 0, 0, 128);
    }
  plat::batch_end();
  EXPECT_TRUE(covers(plat::back_buffer(), 10, 10, 110, 110, pack_rgb(128, 128, 128), kBlack));
}

TEST_F(Quads, KeyAndPictureAlphaOfTextures) {
  // From a picture: keyed, with its own alpha.
  plat::Surface pic(4, 1);
  pic.px = {0xFF000000u, 0xC8FF0000u, 0x64FF0000u, 0xFF00FF00u};  // black, a 200, a 100, green
  std::vector<uint8_t> png;
  ASSERT_TRUE(plat::encode_png(pic, png, true));
  const int spr = plat::sprite_load(png.data(), png.size(), 0, true);
  ASSERT_NE(spr, 0);
  ASSERT_TRUE(plat::sprite_surface(spr)->keyed);
  ASSERT_TRUE(plat::sprite_surface(spr)->has_alpha);
  const int q = plat::sprite3d_create(spr);
  const uint32_t bg = pack_rgb(0, 0, 200);
  plat::buffer_clear(rgb(0, 0, 200));
  show(q, 0, 0, 255);
  const plat::Surface& b = plat::back_buffer();
  EXPECT_EQ(b.at(0, 0), bg) << "black texel left out";
  EXPECT_EQ(b.at(1, 0), pack_rgb(blend(255, 0, 200), 0, blend(0, 200, 200)));
  EXPECT_EQ(b.at(2, 0), bg) << "texel alpha below 128 left out";
  EXPECT_EQ(b.at(3, 0), pack_rgb(0, 255, 0));
  // Display alpha times texel alpha: 128 * 200 / 255 -> 100.
  plat::buffer_clear(rgb(0, 0, 200));
  show(q, 0, 0, 128);
  EXPECT_EQ(b.at(1, 0), pack_rgb(blend(255, 0, 100), 0, blend(0, 200, 100)));

  // Painted by the program (black, never filled): opaque, black is drawn.
  const int own = plat::sprite_create(4, 1, 0, true);
  const int q2 = plat::sprite3d_create(own);
  plat::buffer_clear(rgb(0, 0, 200));
  show(q2, 0, 0, 255);
  EXPECT_EQ(b.at(0, 0), kBlack);
  // A grab of the picture is keyed again.
  plat::buffer_select(spr);
  const int grab = plat::sprite_grab(0, 0, 2, 1);
  plat::buffer_select(-1);
  const int q3 = plat::sprite3d_create(grab);
  plat::buffer_clear(rgb(0, 0, 200));
  show(q3, 0, 0, 255);
  EXPECT_EQ(b.at(0, 0), bg);
}

// Every texture kind and alpha over a zoomed quad whose rows have a ragged
// end, pixel by pixel against the formulas (nearest texel under the centre).
TEST_F(Quads, EveryModeMatchesTheFormula) {
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (bool keyed : {false, true})
    for (bool alpha : {false, true})
      for (int a : {255, 77}) {
        SCOPED_TRACE(::testing::Message() << "keyed " << keyed << " alpha " << alpha << " a " << a);
        std::vector<uint32_t> px(16 * 16);
        for (uint32_t& p : px) {
          p = next() >> 8 | (alpha ? next() << 24 : 0xFF000000u);
          if (next() % 5 == 0) p &= 0xFF000000u;  // some black
        }
        const int spr = sprite_of(16, 16, px, keyed, alpha);
        const int q = plat::sprite3d_create(spr);
        plat::sprite3d_zoom(q, 37, 23);
        plat::Surface& b = plat::back_buffer();
        for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = next() | 0xFF000000u;
        const plat::Surface before = b;
        show(q, 5, 3, a);
        for (int y = 0; y < 40; ++y)
          for (int x = 0; x < 50; ++x) {
            uint32_t want = before.at(x, y);
            if (x >= 5 && x < 42 && y >= 3 && y < 26) {
              const uint32_t s =
                  px[size_t(int((y - 3 + 0.5) * 16 / 23) * 16 + int((x - 5 + 0.5) * 16 / 37))];
              const bool out = keyed && ((s & 0xFFFFFF) == 0 || (s >> 24) < 128);
              const int ea = alpha ? int(std::nearbyint(a * int(s >> 24) / 255.0)) : a;
              if (!out)
                want = pack_rgb(blend(int(s >> 16 & 255), int(want >> 16 & 255), ea),
                                blend(int(s >> 8 & 255), int(want >> 8 & 255), ea),
                                blend(int(s & 255), int(want & 255), ea));
            }
            ASSERT_EQ(b.at(x, y), want) << x << "," << y;
          }
        plat::sprite3d_free(q);
        plat::sprite_free(spr);
      }
}

TEST_F(Quads, BadQuadsAreSkippedOrCut) {
  const int spr = filled(8, 8, rgb(255, 255, 255));
  const int q = plat::sprite3d_create(spr);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 3e38f;
  struct Case {
    float c[8];
    float x, y;
  };
  const Case none[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 100, 100},      // all corners on one point
      {{0, 0, 50, 0, 100, 0, 30, 0}, 100, 100},  // on one line
      {{nan, 0, 50, 0, 50, 50, 0, 50}, 100, 100},
      {{0, 0, inf, 0, 50, 50, 0, 50}, 100, 100},
      {{0, 0, 50, 0, 50, 50, 0, 50}, nan, 100},
      {{0, 0, big, 0, big, big, 0, big}, -100, -100},  // huge
      {{0, 0, 50, 0, 50, 50, 0, 50}, 700, 100},        // wholly off each side
      {{0, 0, 50, 0, 50, 50, 0, 50}, -51, 100},
      {{0, 0, 50, 0, 50, 50, 0, 50}, 100, 480},
      {{0, 0, 50, 0, 50, 50, 0, 50}, 100, -50},
      {{0, 0, 50, 0, 50, 50, 0, 50}, -3e9f, 3e9f},
  };
  for (const Case& c : none) {
    plat::buffer_clear(0);
    plat::sprite3d_corners(q, c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5], c.c[6], c.c[7]);
    show(q, c.x, c.y, 255);
    ASSERT_TRUE(covers(plat::back_buffer(), 0, 0, 0, 0, kWhite, kBlack)) << c.x << "," << c.y;
  }
  for (float z : {0.f, -0.f, nan, inf, -inf, big}) {
    plat::sprite3d_zoom(q, z, z);
    show(q, 10, 10, 255);
  }
  // A turned diamond hanging over the corner: only the part inside is drawn.
  plat::buffer_clear(0);
  plat::sprite3d_zoom(q, 200, 200);
  plat::sprite3d_rotate(q, 45);
  show(q, -100, -100, 255);
  const plat::Surface& b = plat::back_buffer();
  const double r = 100 * std::sqrt(2.0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      double d = std::fabs(x + 0.5) + std::fabs(y + 0.5);
      if (std::fabs(d - r) > 0.01) {
        ASSERT_EQ(b.at(x, y) == kWhite, d < r) << x << "," << y;
      }
    }
  // Negative zoom mirrors and still draws.
  plat::sprite3d_rotate(q, -45);
  plat::sprite3d_zoom(q, -20, 10);
  plat::buffer_clear(0);
  show(q, 50, 50, 255);
  EXPECT_TRUE(covers(b, 30, 50, 50, 60, kWhite, kBlack));
}

TEST_F(Quads, BatchesAndRenderTargets) {
  const int spr = filled(4, 4, rgb(255, 255, 255));
  const int q = plat::sprite3d_create(spr);
  plat::sprite3d_zoom(q, 10, 10);
  // Outside a batch nothing is drawn.
  plat::sprite3d_display(q, 0, 0, 255);
  EXPECT_EQ(plat::back_buffer().at(0, 0), kBlack);
  EXPECT_FALSE(plat::batch_open());

  const int rt = plat::render_target_create(64, 40);
  ASSERT_NE(rt, 0);
  EXPECT_FALSE(plat::sprite_surface(rt)->keyed);
  plat::batch_begin();
  plat::redirect_3d(rt);
  plat::sprite3d_display(q, 5, 6, 255);
  plat::redirect_3d(-1);
  plat::sprite3d_display(q, 30, 30, 255);
  plat::batch_end();
  EXPECT_TRUE(covers(*plat::sprite_surface(rt), 5, 6, 15, 16, kWhite, kBlack));
  EXPECT_TRUE(covers(plat::back_buffer(), 30, 30, 40, 40, kWhite, kBlack));
  // The target is displayed like any other sprite.
  plat::buffer_clear(0);
  plat::sprite_display(rt, 100, 200, false);
  EXPECT_TRUE(covers(plat::back_buffer(), 105, 206, 115, 216, kWhite, kBlack));
  // A batch ends back on the back buffer; a 3D sprite outlives a freed sprite.
  plat::batch_begin();
  plat::redirect_3d(rt);
  plat::batch_end();
  plat::sprite_free(spr);
  plat::buffer_clear(0);
  show(q, 0, 0, 255);
  EXPECT_EQ(plat::back_buffer().at(0, 0), kWhite);
  EXPECT_EQ(plat::sprite3d_create(spr), 0);
  plat::sprite3d_free(q);
  EXPECT_FALSE(plat::sprite3d_exists(q));
}

// ---------------------------------------------------------------------------
// Random quads against a plain reference rasteriser written from the rules:
// corners snapped to 1/256, pixel centres inside a triangle by exact edge
// functions with the top-left rule, the texel under the centre from exact
// barycentric coordinates, the blend and key formulas per pixel. Texels are
// exact on the axis-aligned path; elsewhere a centre lying within a hair of a
// texel border may take either neighbour (the rasteriser steps in fixed point).
// ---------------------------------------------------------------------------

struct RefTex {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool keyed = false, alpha = false;
};

// Every value a pixel may end with (more than one only at texel borders).
struct Choices {
  uint32_t v[16];
  int n = 0;
  const uint32_t* begin() const { return v; }
  const uint32_t* end() const { return v + n; }
  void add(uint32_t x) {
    if (std::find(begin(), end(), x) == end() && n < 16) v[n++] = x;
  }
};

uint32_t ref_shade(const RefTex& t, uint32_t s, uint32_t d, int a) {
  const int ta = int(s >> 24);
  if (t.keyed && ((s & 0xFFFFFFu) == 0 || ta < 128)) return d;
  const int ea = t.alpha ? int(std::nearbyint(a * ta / 255.0)) : a;
  uint32_t out = 0xFF000000u;
  for (int sh : {0, 8, 16}) {
    const int sc = int(s >> sh & 255), dc = int(d >> sh & 255);
    out |= uint32_t(std::nearbyint((sc * ea + dc * (255 - ea)) / 255.0)) << sh;
  }
  return out;
}

int64_t ref_floor_div(__int128 n, __int128 d, __int128& rem) {  // d > 0
  __int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  rem = n - q * d;
  return int64_t(q);
}

// Texel indices acceptable for n / d (clamped to [0, size - 1]).
std::vector<int> ref_texels(__int128 n, __int128 d, int size, bool exact) {
  __int128 rem;
  const int64_t f = ref_floor_div(n, d, rem);
  std::vector<int> out;
  auto add = [&](int64_t i) {
    const int c = int(std::clamp<int64_t>(i, 0, size - 1));
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  add(f);
  if (!exact) {
    const double frac = double(rem) / double(d);
    if (frac < 1e-5) add(f - 1);
    if (frac > 1 - 1e-5) add(f + 1);
  }
  return out;
}

// Draws the quad with corners X, Y (1/256 pixel; TL, TR, BR, BL) into the
// per-pixel choices of a w x h target.
void ref_quad(std::vector<Choices>& img, int w, int h, const RefTex& t, const int64_t X[4],
              const int64_t Y[4], int alpha) {
  auto put = [&](int x, int y, const std::vector<int>& us, const std::vector<int>& vs) {
    Choices& c = img[size_t(y * w + x)];
    Choices next;
    for (uint32_t d : c)
      for (int v : vs)
        for (int u : us) {
          const uint32_t r = ref_shade(t, t.px[size_t(v * t.w + u)], d, alpha);
          next.add(r);
        }
    c = next;
  };
  const bool axis =
      Y[0] == Y[1] && Y[2] == Y[3] && X[0] == X[3] && X[1] == X[2] && X[0] < X[1] && Y[0] < Y[3];
  // Only pixels inside the corners' bounding box can be drawn.
  auto range = [](const int64_t* c, int size, int& lo, int& hi) {
    lo = int(std::clamp<int64_t>(*std::min_element(c, c + 4) / 256 - 1, 0, size));
    hi = int(std::clamp<int64_t>(*std::max_element(c, c + 4) / 256 + 1, 0, size - 1));
  };
  int x0, x1, y0, y1;
  range(X, w, x0, x1);
  range(Y, h, y0, y1);
  if (axis) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const int64_t px = 256 * x + 128, py = 256 * y + 128;
        if (px < X[0] || px >= X[1] || py < Y[0] || py >= Y[3]) continue;
        put(x, y, ref_texels(__int128(px - X[0]) * t.w, X[1] - X[0], t.w, true),
            ref_texels(__int128(py - Y[0]) * t.h, Y[3] - Y[0], t.h, true));
      }
    return;
  }
  struct V {
    int64_t x, y, u, v;
  };
  const V c[4] = {
      {X[0], Y[0], 0, 0}, {X[1], Y[1], t.w, 0}, {X[2], Y[2], t.w, t.h}, {X[3], Y[3], 0, t.h}};
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& tri : tris) {
    V a = c[tri[0]], b = c[tri[1]], e = c[tri[2]];
    auto cross = [](int64_t ux, int64_t uy, int64_t vx, int64_t vy) {
      return __int128(ux) * vy - __int128(uy) * vx;
    };
    __int128 area = cross(b.x - a.x, b.y - a.y, e.x - a.x, e.y - a.y);
    if (area == 0) continue;
    if (area < 0) {
      std::swap(b, e);
      area = -area;
    }
    const V vs[3] = {a, b, e};
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const int64_t px = 256 * x + 128, py = 256 * y + 128;
        bool in = true;
        for (int k = 0; k < 3 && in; ++k) {
          const V& p = vs[k];
          const V& q = vs[(k + 1) % 3];
          const int64_t dx = q.x - p.x, dy = q.y - p.y;
          const bool top_left = dy < 0 || (dy == 0 && dx > 0);
          const __int128 E = __int128(dx) * (py - p.y) - __int128(dy) * (px - p.x);
          in = top_left ? E >= 0 : E > 0;
        }
        if (!in) continue;
        const __int128 l1 = cross(px - a.x, py - a.y, e.x - a.x, e.y - a.y);
        const __int128 l2 = cross(b.x - a.x, b.y - a.y, px - a.x, py - a.y);
        const __int128 nu = a.u * area + (b.u - a.u) * l1 + (e.u - a.u) * l2;
        const __int128 nv = a.v * area + (b.v - a.v) * l1 + (e.v - a.v) * l2;
        put(x, y, ref_texels(nu, area, t.w, false), ref_texels(nv, area, t.h, false));
      }
  }
}

// Many random quads (every texture kind, zoomed, turned, mirrored, bent by
// free corners, partly off the target) into render targets and the back
// buffer, each checked pixel by pixel against the reference; `hashes` gets a
// hash of the target after each quad.
void random_quads(std::vector<uint64_t>& hashes) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return uint32_t(seed >> 16);
  };
  auto uni = [&](double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); };

  struct Target {
    int w, h, quads;
  };
  const Target targets[] = {{97, 61, 500}, {150, 100, 500}, {33, 200, 200}, {640, 480, 40}};
  for (const Target& tg : targets) {
    const int rt = tg.w == 640 ? 0 : plat::render_target_create(tg.w, tg.h);
    plat::Surface& dst = rt ? *plat::sprite_surface(rt) : plat::back_buffer();
    for (uint32_t& p : dst.px) p = next() | (next() % 3 == 0 ? 0u : 0xFF000000u);
    std::vector<Choices> ref(dst.px.size());
    for (int n = 0; n < tg.quads; ++n) {
      // The texture: opaque, keyed, own alpha, or keyed with own alpha.
      RefTex t;
      const int kind = int(next() % 4);
      t.keyed = kind & 1;
      t.alpha = kind & 2;
      t.w = next() % 8 == 0 ? 256 : 1 + int(next() % 70);
      t.h = next() % 8 == 0 ? 1 + int(next() % 3) : 1 + int(next() % 70);
      t.px.resize(size_t(t.w * t.h));
      const int runs = int(next() % 3);  // 0: noise; else runs of one texel
      uint32_t run_px = 0;
      for (size_t i = 0; i < t.px.size(); ++i) {
        if (runs == 0 || next() % (runs * 8) == 0) {
          run_px = next();
          if (!t.alpha || next() % 4 == 0) run_px |= 0xFF000000u;
          if (next() % 4 == 0) run_px &= 0xFF000000u | (next() % 2 ? 0xFFFFFFu : 0);
        }
        t.px[i] = run_px;
      }
      const int spr = Gfx::sprite_of(t.w, t.h, t.px, t.keyed, t.alpha);
      const int q = plat::sprite3d_create(spr);
      ASSERT_NE(q, 0);

      // Where and how it is shown.
      const int shape = int(next() % 5);  // 0 own size, 1 zoomed, 2 turned, 3 mirrored, 4 corners
      const double span = std::max(tg.w, tg.h);
      float w = float(t.w), h = float(t.h);
      if (shape != 0) {
        w = float(next() % 6 == 0 ? uni(0.2, 4) : uni(2, span * 1.2));
        h = float(next() % 6 == 0 ? uni(0.2, 4) : uni(2, span * 1.2));
        if (next() % 3 == 0) w = h = float(int(w));  // whole sizes, texel borders on centres
        if (shape == 3) (next() % 2 ? w : h) *= -1;
        plat::sprite3d_zoom(q, w, h);
      }
      double angle = 0;
      if (shape == 2 || (shape == 3 && next() % 2)) {
        const float deg = next() % 4 == 0 ? float(90 * int(next() % 4)) : float(uni(-400, 400));
        plat::sprite3d_rotate(q, deg);
        angle = std::fmod(double(deg), 360.0);
        if (angle < 0) angle += 360.0;
      }
      float cxs[4] = {0, w, w, 0}, cys[4] = {0, 0, h, h};
      if (shape == 4) {
        const float jx = float(std::fabs(w) * 0.25), jy = float(std::fabs(h) * 0.25);
        for (int i = 0; i < 4; ++i) {
          cxs[i] += float(uni(-jx, jx));
          cys[i] += float(uni(-jy, jy));
        }
        plat::sprite3d_corners(q, cxs[0], cys[0], cxs[1], cys[1], cxs[2], cys[2], cxs[3], cys[3]);
      }
      float x = float(uni(-std::fabs(w) - 8, tg.w + 8)),
            y = float(uni(-std::fabs(h) - 8, tg.h + 8));
      if (next() % 3 == 0) {  // edges through pixel centres
        const float half = next() % 2 ? 0.5f : 0.f;
        x = std::round(x) + half;
        y = std::round(y) + half;
      }
      const int pick = int(next() % 8);
      const int alpha = pick == 0 ? 255 : pick == 1 ? 300 : pick == 2 ? 128 : 1 + int(next() % 254);

      // The reference corners, worked out as the display does.
      double cx[4], cy[4];
      for (int i = 0; i < 4; ++i) {
        cx[i] = double(x) + cxs[i];
        cy[i] = double(y) + cys[i];
      }
      if (angle != 0.0) {
        const double mx = (cx[0] + cx[1] + cx[2] + cx[3]) * 0.25;
        const double my = (cy[0] + cy[1] + cy[2] + cy[3]) * 0.25;
        const double r = angle * (3.14159265358979323846 / 180.0);
        const double co = std::cos(r), si = std::sin(r);
        for (int i = 0; i < 4; ++i) {
          const double dx = cx[i] - mx, dy = cy[i] - my;
          cx[i] = mx + dx * co - dy * si;
          cy[i] = my + dx * si + dy * co;
        }
      }
      int64_t X[4], Y[4];
      for (int i = 0; i < 4; ++i) {
        X[i] = std::llround(cx[i] * 256.0);
        Y[i] = std::llround(cy[i] * 256.0);
      }
      for (size_t i = 0; i < ref.size(); ++i) {
        ref[i].n = 0;
        ref[i].add(dst.px[i]);
      }
      ref_quad(ref, dst.w, dst.h, t, X, Y, std::min(alpha, 255));

      plat::batch_begin();
      if (rt) plat::redirect_3d(rt);
      plat::sprite3d_display(q, x, y, alpha);
      plat::batch_end();
      for (int py = 0; py < dst.h; ++py)
        for (int px = 0; px < dst.w; ++px) {
          const Choices& c = ref[size_t(py * dst.w + px)];
          const uint32_t got = dst.at(px, py);
          ASSERT_NE(std::find(c.begin(), c.end(), got), c.end())
              << "quad " << n << " on " << tg.w << "x" << tg.h << " shape " << shape << " kind "
              << kind << " tex " << t.w << "x" << t.h << " at " << x << "," << y << " size " << w
              << "x" << h << " angle " << angle << " alpha " << alpha << ": pixel " << px << ","
              << py << " is " << std::hex << got << ", want " << c.v[0];
        }
      uint64_t hsh = 1469598103934665603ull;
      for (uint32_t p : dst.px) hsh = (hsh ^ p) * 1099511628211ull;
      hashes.push_back(hsh);
      plat::sprite3d_free(q);
      plat::sprite_free(spr);
    }
    if (rt) plat::sprite_free(rt);
  }
}

// The 8-wide kernels (where the processor has them) and the baseline ones
// must agree with the reference and with each other, pixel for pixel.
TEST_F(Quads, RandomQuadsMatchTheReference) {
  std::vector<uint64_t> hashes, base;
  const bool wide = plat::gfx::render3d_wide_kernels(true);
  random_quads(hashes);
  ASSERT_FALSE(HasFatalFailure());
  if (wide) {
    plat::gfx::render3d_wide_kernels(false);
    random_quads(base);
    plat::gfx::render3d_wide_kernels(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(base, hashes);
  }
  // CL_RENDER3D_HASHES=file writes the hashes, or compares them when the file
  // exists: a check that a change of the rasteriser leaves every pixel as it was.
  if (const char* path = std::getenv("CL_RENDER3D_HASHES")) {
    if (FILE* f = std::fopen(path, "rb")) {
      std::vector<uint64_t> old(hashes.size());
      const size_t got = std::fread(old.data(), sizeof(uint64_t), old.size(), f);
      std::fclose(f);
      ASSERT_EQ(got, old.size());
      for (size_t i = 0; i < old.size(); ++i) ASSERT_EQ(old[i], hashes[i]) << "quad " << i;
    } else if ((f = std::fopen(path, "wb"))) {
      std::fwrite(hashes.data(), sizeof(uint64_t), hashes.size(), f);
      std::fclose(f);
    }
  }
}

TEST_F(Quads, ServiceCanBeRefused) {
  EXPECT_TRUE(plat::start_3d());
  EXPECT_TRUE(plat::is_3d_started());
  plat::Options o;
  o.refuse_3d = true;
  start(o);
  EXPECT_FALSE(plat::start_3d());
  EXPECT_FALSE(plat::is_3d_started());
}

}  // namespace
}  // namespace cl::test
