// Draws the program's icon: a rounded tile of copper bars with a sine scroller's
// trail of dots across it, at every size the desktop's icon theme takes.
// Usage: tool_gen_icon OUTDIR   (writes OUTDIR/<N>x<N>/apps/copperline.png)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"

using cl::plat::Surface;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

// Coverage of a pixel by a rounded square of side 1 (corner radius r), sampled 4 x 4.
double tile_coverage(double x0, double y0, double step, double r) {
  int in = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) {
      const double x = x0 + (sx + 0.5) * step / 4, y = y0 + (sy + 0.5) * step / 4;
      const double dx = std::max({r - x, x - (1 - r), 0.0});
      const double dy = std::max({r - y, y - (1 - r), 0.0});
      in += dx * dx + dy * dy <= r * r;
    }
  return in / 16.0;
}

Rgb bar_colour(double y) {
  // Five copper bars, each a bright centre fading to the tile's dark blue.
  const Rgb hues[5] = {
      {1.0, 0.35, 0.1}, {1.0, 0.8, 0.15}, {0.3, 0.9, 0.35}, {0.2, 0.6, 1.0}, {0.75, 0.35, 1.0}};
  Rgb c{0.04, 0.05, 0.16};
  for (int i = 0; i < 5; ++i) {
    const double centre = 0.16 + i * 0.17, d = std::abs(y - centre) / 0.075;
    if (d >= 1) continue;
    const double t = std::cos(d * kPi / 2);
    c = {c.r + (hues[i].r - c.r) * t, c.g + (hues[i].g - c.g) * t, c.b + (hues[i].b - c.b) * t};
  }
  return c;
}

Surface draw(int n) {
  Surface s(n, n, 0);
  const double step = 1.0 / n;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double cov = tile_coverage(x * step, y * step, step, 0.18);
      if (cov == 0) continue;
      const double v = (y + 0.5) * step, u = (x + 0.5) * step;
      Rgb c = bar_colour(v);
      // The scroller's trail: dots along one sine period, brightest in the middle.
      for (int k = 0; k < 9; ++k) {
        const double du = 0.12 + k * 0.095, dv = 0.5 - 0.28 * std::sin(du * 2 * kPi);
        const double d = std::hypot(u - du, v - dv) / 0.045;
        if (d < 1) {
          const double t = std::min(1.0, (1 - d) * 3);
          c = {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t};
        }
      }
      const auto ch = [](double x) { return uint32_t(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
      s.row(y)[x] = ch(cov) << 24 | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
    }
  s.has_alpha = true;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  for (int n : {16, 32, 48, 64, 128, 256}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / size / "apps";
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> png;
    const std::string path = (dir / "copperline.png").string();
    FILE* f = nullptr;
    if (!cl::plat::encode_png(draw(n), png, true) || !(f = std::fopen(path.c_str(), "wb")) ||
        std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
