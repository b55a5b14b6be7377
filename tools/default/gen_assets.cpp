// Draws the default demo's pictures: the three bitmap fonts (rendered from
// DejaVu with FreeType and coloured with gradients), the COPPERLINE logo, the
// background, the star picture, eight ball pictures and the bouncing bob.
// Usage: tool_gen_assets OUTDIR [FONTDIR]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

using cl::plat::Surface;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Channels run on a 0..255 scale but stay fractional and may leave that range during the sums;
// px() rounds and clamps them at the end.
struct Rgb {
  double r, g, b;
};

// The clamp lets callers pass a t outside 0..1: logo() sends about -0.18 to 1.31 down the picture
// and gets the end colours there.
Rgb mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Gradient through several stops, t in 0..1.
Rgb ramp(std::initializer_list<Rgb> stops, double t) {
  // At least two stops are needed, as size() - 2 would wrap round with fewer. With five stops, t =
  // 0.6 scales to 2.4 and mixes stops 2 and 3 by 0.4; t = 1 is held at segment 3 with a fraction
  // of 1, which gives the last stop.
  std::vector<Rgb> s(stops);
  t = std::clamp(t, 0.0, 1.0) * double(s.size() - 1);
  size_t i = std::min(size_t(t), s.size() - 2);
  return mix(s[i], s[i + 1], t - double(i));
}

uint32_t px(Rgb c) {
  auto q = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
  int r = q(c.r), g = q(c.g), b = q(c.b);
  // Black returns the same value that the surfaces are filled with at the start, so it stays equal
  // to an undrawn pixel.
  if (r == 0 && g == 0 && b == 0) return 0xFF000000u;
  return cl::plat::pack_rgb(r, g, b);
}

// Keeps a drawn pixel from being pure black (which is see-through).
uint32_t solid(Rgb c) {
  // The test comes after rounding, so a colour such as 0.4, 0.4, 0.4 is lifted to 1, 1, 1 as well.
  uint32_t p = px(c);
  return (p & 0xFFFFFF) == 0 ? cl::plat::pack_rgb(1, 1, 1) : p;
}

Rgb rgb_of(uint32_t p) {
  return {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
}

// Positions outside the surface are dropped, so callers may draw over the edges. A zero alpha
// leaves the pixel as it was; any alpha above zero goes through solid() and so makes even a black
// pixel opaque.
void blend(Surface& s, int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= s.w || y >= s.h || a <= 0) return;
  uint32_t& d = s.px[size_t(y) * size_t(s.w) + size_t(x)];
  d = solid(mix(rgb_of(d), c, std::min(1.0, a)));
}

// The pictures go into the demo image: encoded with the tight default settings.
bool save(const Surface& s, const std::string& path) {
  std::vector<uint8_t> bytes;
  // The file is opened only once encoding has worked, so a failed encode does not truncate a
  // picture that is already there.
  std::FILE* f = cl::plat::encode_png(s, bytes) ? std::fopen(path.c_str(), "wb") : nullptr;
  const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may only reach the disk in fclose, so an error there counts as a failed write
  // too.
  if (f && std::fclose(f) != 0) f = nullptr;
  if (!ok || !f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s: %d x %d\n", path.c_str(), s.w, s.h);
  return true;
}

// One font face and its library handle. open() must have succeeded before render() is called,
// since render() uses the face unchecked.
struct Glyphs {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool open(const std::string& path) {
    // FreeType calls return 0 for success, hence the inverted test here and the comparison on the
    // next line.
    if (FT_Init_FreeType(&lib)) return false;
    return FT_New_Face(lib, path.c_str(), 0, &face) == 0;
  }
  // Coverage mask of one character at `pixel` size: w x h with its origin offset.
  struct Mask {
    // left runs from the pen to the mask's first column, top from the baseline up to its first
    // row, and advance is the pen step to the next character, all in pixels.
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
    std::vector<double> a;
  };
  Mask render(unsigned ch, int pixel, bool mono) {
    Mask m;
    // A width of 0 tells FreeType to use the same size as the height.
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel));
    // A character that cannot be loaded gives an empty mask with zero advance: the drawing loops
    // then run zero times and the pen stays put.
    if (FT_Load_Char(face, ch,
                     FT_LOAD_RENDER | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL)))
      return m;
    FT_Bitmap& b = face->glyph->bitmap;
    m.w = int(b.width);
    m.h = int(b.rows);
    m.left = face->glyph->bitmap_left;
    m.top = face->glyph->bitmap_top;
    // FreeType gives the advance in 1/64 pixel, so the shift leaves whole pixels.
    m.advance = int(face->glyph->advance.x >> 6);
    m.a.assign(size_t(m.w) * size_t(m.h), 0.0);
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) {
        // Rows are pitch bytes apart, which can be more than the width needs. In a mono bitmap
        // eight pixels share a byte, highest bit first: x = 10 is bit 5 of byte 1.
        const unsigned char* row = b.buffer + y * b.pitch;
        double v = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1)
                                                      : row[x] / 255.0;
        m.a[size_t(y) * size_t(m.w) + size_t(x)] = v;
      }
    return m;
  }
};

// A font picture: 320 wide, cells of s, characters 32 + k.
Surface font(Glyphs& g, int s, int rows, int pixel, bool mono, std::initializer_list<Rgb> grad,
             Rgb outline) {
  Surface out(320, rows * s, 0xFF000000u);
  // Cell sizes 8 and 16 give 40 x 2 and 20 x 4 cells, characters 32 to 111; size 32 gives 10 x 6
  // cells, characters 32 to 91, so it has no lower-case letters.
  const int n = 320 / s;
  // All the cells of a picture share one baseline, at row 6, 13 or 26 for sizes 8, 16 and 32, so
  // letters of different heights line up.
  const int baseline = int(std::lround(s * 0.80));
  for (int k = 0; k < n * rows; ++k) {
    unsigned ch = unsigned(32 + k);
    Glyphs::Mask m = g.render(ch, pixel, mono);
    int cx = (k % n) * s, cy = (k / n) * s;
    // The inked width is centred in the cell, which is why the mask's left offset is not used; the
    // height follows the baseline.
    int ox = cx + (s - m.w) / 2, oy = cy + baseline - m.top;
    // Outline first (a one-pixel dilation), then the glyph.
    if (s >= 16) {
      // The scan starts one pixel outside the mask and ends one past it, because the outline
      // reaches that far. Each pixel takes the strongest coverage among itself and its eight
      // neighbours.
      for (int y = -1; y <= m.h; ++y)
        for (int x = -1; x <= m.w; ++x) {
          double best = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              int xx = x + dx, yy = y + dy;
              if (xx >= 0 && yy >= 0 && xx < m.w && yy < m.h)
                best = std::max(best, m.a[size_t(yy) * size_t(m.w) + size_t(xx)]);
            }
          int X = ox + x, Y = oy + y;
          // Clipping to the cell keeps a wide glyph from spilling into the neighbouring character.
          if (X >= cx && X < cx + s && Y >= cy && Y < cy + s) blend(out, X, Y, outline, best);
        }
    }
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) {
        double a = m.a[size_t(y) * size_t(m.w) + size_t(x)];
        int X = ox + x, Y = oy + y;
        if (X < cx || X >= cx + s || Y < cy || Y >= cy + s) continue;
        // The gradient spans the cell, not the glyph, so a given row has the same colour in every
        // character.
        double t = double(Y - cy) / double(s - 1);
        blend(out, X, Y, ramp(grad, t), a);
      }
  }
  return out;
}

// All letters are first merged into one coverage map, then shadow, outline and face are painted
// from it, so no letter's outline covers the face of its neighbour.
Surface logo(Glyphs& g) {
  const std::string word = "COPPERLINE";
  const int pixel = 84, W = 600, H = 120;
  std::vector<Glyphs::Mask> ms;
  int total = 0;
  for (char c : word) {
    ms.push_back(g.render(unsigned(c), pixel, false));
    total += ms.back().advance;
  }
  // Coverage of the whole word.
  std::vector<double> cov(size_t(W) * size_t(H), 0.0);
  // The sum of the advances centres the word; base is the picture row of the baseline.
  int pen = (W - total) / 2, base = 92;
  for (const auto& m : ms) {
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) {
        int X = pen + m.left + x, Y = base - m.top + y;
        if (X >= 0 && Y >= 0 && X < W && Y < H)
          cov[size_t(Y) * W + size_t(X)] =
              std::max(cov[size_t(Y) * W + size_t(X)], m.a[size_t(y) * size_t(m.w) + size_t(x)]);
      }
    pen += m.advance;
  }
  // Reads outside the map count as empty, so the shadow, outline and slope sums need no edge cases
  // of their own.
  auto at = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return 0.0;
    return cov[size_t(y) * W + size_t(x)];
  };
  Surface s(W, H, 0xFF000000u);
  // Drop shadow and a thick dark outline.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Reading five pixels up and to the left throws the shadow down and to the right.
      double sh = at(x - 5, y - 5);
      if (sh > 0) blend(s, x, y, {20, 8, 40}, sh);
      // The offsets form a disc, which rounds the outline's corners: (3, 1) has the squared
      // distance 10 and counts, (3, 2) has 13 and does not.
      double o = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
          if (dx * dx + dy * dy <= 10) o = std::max(o, at(x + dx, y + dy));
      if (o > 0) blend(s, x, y, {70, 22, 6}, o);
    }
  // Copper face with a bevel: light from the top left.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double a = at(x, y);
      if (a <= 0) continue;
      double t = double(y - 14) / 80.0;
      Rgb face =
          ramp({{255, 250, 210}, {255, 200, 90}, {230, 120, 40}, {150, 50, 20}, {255, 170, 80}}, t);
      double gx = at(x + 1, y) - at(x - 1, y), gy = at(x, y + 1) - at(x, y - 1);
      double light = -(gx + gy) * 0.5;
      face = light > 0 ? mix(face, {255, 255, 255}, light * 0.8)
                       : mix(face, {60, 20, 10}, -light * 0.8);
      // Fine horizontal lines, like a raster-lit chrome.
      if (y % 4 == 3) face = mix(face, {120, 40, 10}, 0.35);
      blend(s, x, y, face, a);
    }
  return s;
}

Surface background() {
  const int W = 640, H = 480, horizon = 300;
  Surface s(W, H, 0xFF000000u);
  // Mountains: two layers of ridges; the sky above stays black (see-through).
  auto ridge = [](double x, double f, double ph) {
    return std::sin(x * 0.011 * f + ph) * 24 + std::sin(x * 0.027 * f + ph * 2) * 12 +
           std::sin(x * 0.063 * f + ph * 3) * 5;
  };
  for (int x = 0; x < W; ++x) {
    // The three waves add up to at most 41, so the far ridge stays between rows 189 and 271, above
    // the horizon.
    int far = horizon - 70 + int(ridge(x, 1.0, 0.3));
    int near = horizon - 30 + int(ridge(x, 1.6, 2.1) * 0.8);
    for (int y = std::max(0, far); y < horizon; ++y) {
      double t = double(y - far) / double(horizon - far + 1);
      s.px[size_t(y) * W + size_t(x)] = solid(mix({58, 30, 92}, {20, 10, 44}, t));
    }
    // The near ridge is painted second and overwrites the far one. Where its crest would reach the
    // horizon, the loop simply does not run.
    for (int y = std::max(0, near); y < horizon; ++y) {
      double t = double(y - near) / double(horizon - near + 1);
      s.px[size_t(y) * W + size_t(x)] = solid(mix({30, 14, 60}, {10, 4, 26}, t));
    }
  }
  // The floor: a dark gradient with a perspective grid.
  for (int y = horizon; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double t = double(y - horizon) / double(H - horizon);
      s.px[size_t(y) * W + size_t(x)] = solid(mix({34, 6, 52}, {8, 2, 20}, t));
    }
  const Rgb grid = {255, 60, 200};
  for (int k = 1; k < 14; ++k) {  // horizontal lines, closer together towards the horizon
    // The square spreads the lines: k = 2 lands 3 rows below the horizon, k = 7 lands 45 below and
    // k = 13 lands 155 below.
    double z = double(k) * double(k) / 196.0;
    int y = horizon + int(z * (H - horizon));
    for (int x = 0; x < W; ++x) blend(s, x, y, grid, 0.35 + 0.6 * z);
  }
  for (int k = -16; k <= 16; ++k) {  // lines to the vanishing point
    // The lines are 70 pixels apart at the bottom edge and meet at the middle of the horizon. The
    // outer ones start beyond the picture and blend() clips them.
    double xb = W / 2.0 + k * 70.0;
    for (int y = horizon; y < H; ++y) {
      double t = double(y - horizon) / double(H - horizon);
      double x = W / 2.0 + (xb - W / 2.0) * t;
      // floor, not a cast, keeps the fraction in 0..1 for negative x as well. The line is shared
      // by two columns: at x = 10.25 they get 0.75 and 0.25 of its strength.
      int xi = int(std::floor(x));
      double fr = x - xi;
      blend(s, xi, y, grid, (0.3 + 0.6 * t) * (1 - fr));
      blend(s, xi + 1, y, grid, (0.3 + 0.6 * t) * fr);
    }
  }
  // A glow along the horizon.
  for (int y = horizon - 2; y <= horizon + 2; ++y)
    for (int x = 0; x < W; ++x) blend(s, x, y, {255, 120, 230}, 0.7 - 0.12 * std::abs(y - horizon));
  return s;
}

Surface star(int size) {
  Surface s(size, size, 0xFF000000u);
  // The centre falls between the middle pixels for an even size, so the star is symmetric. The
  // size must be at least 2, as c is a divisor below.
  double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double dx = (x - c) / c, dy = (y - c) / c;
      double r = std::sqrt(dx * dx + dy * dy);
      double core = std::exp(-r * r * 18.0);
      double glow = std::max(0.0, 1.0 - r) * 0.35;
      // Each spike is thin across its axis and fades to nothing at the picture's edge.
      double spikes = std::exp(-std::fabs(dx) * 40.0) * std::max(0.0, 1 - std::fabs(dy)) +
                      std::exp(-std::fabs(dy) * 40.0) * std::max(0.0, 1 - std::fabs(dx));
      double v = std::min(1.0, core + glow * glow * 2 + spikes * 0.6);
      // Faint pixels are skipped so that they stay pure black; solid() would turn them into a
      // visible dark square round the star.
      if (v < 0.02) continue;
      s.px[size_t(y) * size_t(size) + size_t(x)] = solid({255 * v, 255 * v, 255 * v});
    }
  return s;
}

// Shades a sphere seen from the front, pixel by pixel, from the surface normal that each position
// implies.
Surface ball(int size, Rgb colour) {
  Surface s(size, size, 0xFF000000u);
  double c = (size - 1) / 2.0, rad = size / 2.0 - 0.5;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double dx = (x - c) / rad, dy = (y - c) / rad;
      double rr = dx * dx + dy * dy;
      if (rr > 1.0) continue;
      // Completes the unit normal: dx, dy and nz have squares that add up to 1.
      double nz = std::sqrt(1 - rr);
      // Light from the top left, towards the viewer.
      double lx = -0.45, ly = -0.55, lz = 0.70;
      double diff = std::max(0.0, dx * lx + dy * ly + nz * lz);
      // This is the depth part of the mirrored light direction, which is its cosine towards a
      // viewer straight ahead. The high power below narrows it to a small highlight.
      double rz = 2 * nz * (dx * lx + dy * ly + nz * lz) - lz;
      double spec = std::pow(std::max(0.0, rz), 24.0);
      Rgb col = {colour.r * (0.18 + 0.82 * diff), colour.g * (0.18 + 0.82 * diff),
                 colour.b * (0.18 + 0.82 * diff)};
      col = mix(col, {255, 255, 255}, spec);
      // Distance to the rim in pixels, held to 0..1: the outermost pixel fades towards 35 %
      // brightness and anything a full pixel inside keeps its colour.
      double edge = std::clamp((1.0 - std::sqrt(rr)) * rad, 0.0, 1.0);  // soft rim
      s.px[size_t(y) * size_t(size) + size_t(x)] = solid(mix({0, 0, 0}, col, 0.35 + 0.65 * edge));
    }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FONTDIR]\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  std::string fonts = argc > 2 ? argv[2] : "/usr/share/fonts/truetype/dejavu";
  Glyphs bold, mono;
  if (!bold.open(fonts + "/DejaVuSans-Bold.ttf") ||
      !mono.open(fonts + "/DejaVuSansMono-Bold.ttf")) {
    std::fprintf(stderr, "cannot open the DejaVu fonts in %s\n", fonts.c_str());
    return 1;
  }
  // The &= below does not short-circuit, so a picture that fails does not stop the later ones; it
  // only turns the exit code into 1.
  bool ok = true;
  // Mono rendering gives coverage of 0 or 1 only, which keeps the tiny font crisp. The outline
  // colour has no effect at this cell size.
  ok &= save(font(mono, 8, 2, 9, true, {{200, 255, 200}, {80, 220, 120}}, {0, 0, 0}),
             out + "/font8.png");
  ok &= save(
      font(bold, 16, 4, 14, false, {{220, 255, 255}, {80, 200, 255}, {40, 90, 230}}, {10, 20, 60}),
      out + "/font16.png");
  ok &= save(font(bold, 32, 6, 29, false,
                  {{255, 255, 200}, {255, 210, 60}, {250, 120, 30}, {200, 40, 60}, {255, 160, 90}},
                  {60, 16, 8}),
             out + "/font32.png");
  ok &= save(logo(bold), out + "/logo.png");
  ok &= save(background(), out + "/background.png");
  ok &= save(star(64), out + "/star.png");
  // The order is the ball number in the file name, and gen_objects.cpp relies on it: 0 to 2 are
  // its warm strand, 4 to 6 the cool one and 7 the white rung balls.
  const Rgb colours[8] = {{255, 60, 50},  {255, 150, 40}, {255, 230, 60}, {80, 230, 90},
                          {60, 220, 230}, {70, 110, 255}, {190, 80, 255}, {235, 235, 240}};
  for (int k = 0; k < 8; ++k)
    ok &= save(ball(32, colours[k]), out + "/ball" + std::to_string(k) + ".png");
  ok &= save(ball(40, {255, 190, 90}), out + "/bob.png");
  return ok ? 0 : 1;
}
