// Writes the default demo's two object texts:
//  - vector.txt: a cut gem (octagonal table, crown, girdle and a pointed
//    pavilion), 17 points and 19 four-cornered surfaces (the pavilion's
//    triangles repeat their apex), its apex and table breathing in and out;
//  - bobs3d.txt: a double helix of 2 x 14 balls in alternating colours, the
//    rungs' middle balls wobbling sideways.
// Usage: tool_gen_objects OUTDIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

int r(double v) { return int(std::lround(v)); }

std::string gem() {
  // Rings: table (points 0..7) high and narrow, girdle (8..15) wide, apex 16.
  const double table_r = 110, table_y = -95, girdle_r = 205, girdle_y = 0, apex_y = 235;
  std::string t = "FX   = Vector\nName = gem\nColors = 8\nPoints = 16\nSurfaces = 18\n";
  // Slot 1..2 table, 3..4 crown, 5..6 pavilion (light and dark of each).
  const int colours[7][3] = {{0, 0, 0},     {255, 236, 170}, {250, 200, 110}, {255, 150, 60},
                             {200, 90, 40}, {150, 40, 90},   {90, 20, 70}};
  for (int k = 1; k <= 6; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "Color %d, %d, %d, %d\n", k, colours[k][0], colours[k][1],
                  colours[k][2]);
    t += line;
  }
  auto data = [&](double x, double y, double z) {
    char line[64];
    std::snprintf(line, sizeof line, "Data %d, %d, %d\n", r(x), r(y), r(z));
    t += line;
  };
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < 8; ++i) {
      const double a = (i + 0.5) * kPi / 4;  // flat sides face the axes
      const double rad = ring ? girdle_r : table_r;
      data(rad * std::cos(a), ring ? girdle_y : table_y, rad * std::sin(a));
    }
  data(0, apex_y, 0);
  auto poly = [&](int a, int b, int c, int d, int colour) {
    char line[64];
    std::snprintf(line, sizeof line, "Poly %d, %d, %d, %d, %d, 255, 0\n", a, b, c, d, colour);
    t += line;
  };
  // The table octagon as three quads.
  poly(0, 1, 2, 3, 1);
  poly(0, 3, 4, 7, 2);
  poly(4, 5, 6, 7, 1);
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    poly(i, j, 8 + j, 8 + i, 3 + i % 2);  // crown facet
  }
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    poly(8 + i, 8 + j, 16, 16, 5 + i % 2);  // pavilion facet: a triangle
  }
  // The apex stretches, the table rises and falls.
  t += "AnimY 16, 40, 3, 0, 0\n";
  for (int i = 0; i < 8; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "AnimY %d, 18, 3, %d, 0\n", i, 360);
    t += line;
  }
  return t;
}

std::string helix() {
  std::string t = "FX   = 3DBobs\nName = helix\n";
  const int n = 14;
  const double radius = 190, step_y = 45, turn = 2 * kPi / 10;
  for (int i = 0; i < n; ++i) {
    const double y = (i - (n - 1) / 2.0) * step_y, a = i * turn;
    for (int strand = 0; strand < 2; ++strand) {
      const double b = a + strand * kPi;
      // Strand 0 warm (red, orange, yellow), strand 1 cool (cyan, blue, violet).
      const int ball = strand ? 4 + i % 3 : i % 3;
      char line[80];
      std::snprintf(line, sizeof line, "DATA %d, %d, %d, %d, %d, 0\n", r(radius * std::cos(b)),
                    r(y), r(radius * std::sin(b)), ball, 52);
      t += line;
    }
  }
  // Every fourth step a white rung ball sits on the axis and swings along it.
  for (int i = 1; i < n; i += 4) {
    const double y = (i - (n - 1) / 2.0) * step_y;
    char line[80];
    std::snprintf(line, sizeof line, "DATA 0, %d, 0, 7, 44, 40\n", r(y));
    t += line;
  }
  // The rung balls were inserted last and sit at the end of the list.
  for (int k = 0; k < 4; ++k) {
    char line[80];
    std::snprintf(line, sizeof line, "AnimX %d, 150, 4, %d, 0\n", 2 * n + k, k * 180);
    t += line;
  }
  return t;
}

bool write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const bool ok = write(out + "/vector.txt", gem()) && write(out + "/bobs3d.txt", helix());
  return ok ? 0 : 1;
}
