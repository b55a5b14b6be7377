// The object text reader: line cutting, numbers, the vector-object and
// 3D-bob readers, and taking the text out of its (packed) area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/3d/objtext.h"
#include "image/payload.h"
#include "platform/platform.h"

using namespace cl::fx::d3;

namespace {

class ObjText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cl::plat::init({.virtual_clock = true, .quiet = true}); }
  static void TearDownTestSuite() { cl::plat::shutdown(); }
};

TEST_F(ObjText, VectorWorkedExample) {
  const VectorText t = read_vector_object(
      "FX   = Vector\nColors = 1\nPoints = 3\nSurfaces = 0\nColor 1, 255, 0, 0\n"
      "Data -40, -40, 0\nData 40, -40, 0\nData 40, 40, 0\nData -40, 40, 0\n"
      "Poly 0, 1, 2, 3, 1, 255, 0\nAnimZ 2, 30, 4, 0, 0");
  // A count line names the highest index, not the number of entries: "Points = 3" gives points 0
  // to 3, and "Surfaces = 0" still gives one surface.
  ASSERT_EQ(t.point_count, 3);
  ASSERT_EQ(t.points.size(), 4u);
  const float want[4][3] = {{-40, -40, 0}, {40, -40, 0}, {40, 40, 0}, {-40, 40, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.points[i].x, want[i][0]) << i;
    EXPECT_EQ(t.points[i].y, want[i][1]) << i;
    EXPECT_EQ(t.points[i].z, want[i][2]) << i;
  }
  ASSERT_EQ(t.surface_count, 0);
  ASSERT_EQ(t.surfaces.size(), 1u);
  const ObjSurface& s = t.surfaces[0];
  EXPECT_EQ((std::vector<int>{s.a, s.b, s.c, s.d, s.colour, s.alpha}),
            (std::vector<int>{0, 1, 2, 3, 1, 255}));
  // "Colors = 1" defines slot 0 as black before slot 1 becomes red.
  EXPECT_EQ(t.colour_lines, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 255}}));
  // The AnimZ values are point index, amplitude, step, start and mode, in that order.
  const AxisAnim& a = t.points[2].anim_z;
  EXPECT_EQ(a.enabled, 1);
  EXPECT_EQ(a.amplitude, 30);
  EXPECT_EQ(a.step, 4.0f);
  EXPECT_EQ(a.start, 0);
  EXPECT_EQ(a.mode, 0);
  EXPECT_FALSE(t.points[1].anim_z.enabled || t.points[2].anim_x.enabled);
}

TEST_F(ObjText, VectorSingleLines) {
  struct Case {
    const char* text;
    int32_t points;
    float x, y, z;         // point 0
    int32_t slot, colour;  // last colour line (-1: none)
  };
  const Case cases[] = {
      {"POINTS = 8", 8, 0, 0, 0, -1, 0},
      {"points=8", 8, 0, 0, 0, -1, 0},
      {"  Points = 8", 8, 0, 0, 0, -1, 0},
      {"\tPoints = 8", 0, 0, 0, 0, -1, 0},
      {"Points 8", 0, 0, 0, 0, -1, 0},  // no "=": 0
      {"Points = -5", 0, 0, 0, 0, -1, 0},
      {"Data 1.9, -2.5, 3", 0, 1, -2, 3, -1, 0},
      {"data +7,  -0.8", 0, 7, 0, 0, -1, 0},
      {"Color 120, 0, 255, 0", 0, 0, 0, 0, 99, 0x00FF00},
      {"Color -3, 0, 0, 255", 0, 0, 0, 0, 0, 0xFF0000},
      {"Color 5, 300, 0, 0", 0, 0, 0, 0, 5, 300},  // red 300 spills into green
  };
  for (const Case& c : cases) {
    const VectorText t = read_vector_object(c.text);
    EXPECT_EQ(t.point_count, c.points) << c.text;
    EXPECT_EQ(t.points.size(), size_t(c.points) + 1) << c.text;
    EXPECT_EQ(t.points[0].x, c.x) << c.text;
    EXPECT_EQ(t.points[0].y, c.y) << c.text;
    EXPECT_EQ(t.points[0].z, c.z) << c.text;
    if (c.slot < 0) {
      EXPECT_TRUE(t.colour_lines.empty()) << c.text;
    } else {
      ASSERT_EQ(t.colour_lines.size(), 1u) << c.text;
      EXPECT_EQ(t.colour_lines[0], std::make_pair(c.slot, c.colour)) << c.text;
    }
  }
}

TEST_F(ObjText, VectorAnimationLines) {
  // With "Points = 8" the last index is 8, so the AnimY line for 9 has no target and must not
  // disturb point 8. The two AnimX lines share point 5, where the later one wins.
  const VectorText t = read_vector_object(
      "Points = 8\nAnimX 5, 20, 9, 100, 1\nAnimX 5, 0, 9, 0, 0\nAnimY 8, 3, 1, 2, 2\n"
      "AnimY 9, 3, 1, 2, 2\nAnimZ -1, 3, 1, 2, 2");
  EXPECT_EQ(t.points[5].anim_x.enabled, 0);  // amplitude 0 disables it again
  EXPECT_EQ(t.points[8].anim_y.enabled, 1);
  // The phase begins at the start value, here 2.
  EXPECT_EQ(t.points[8].anim_y.phase, 2.0f);
  for (const ObjPoint& p : t.points) EXPECT_EQ(p.anim_z.enabled, 0);  // index -1: no target
}

TEST_F(ObjText, VectorLinesOutsideTheTablesAreIgnored) {
  // Data and poly lines before their count lines write entry 0 of the start
  // tables, which the count lines then discard; the running indices go on.
  const VectorText t = read_vector_object(
      "Data 9, 9, 9\nPoly 1, 1, 1, 1, 1, 1\nPoly 2, 2, 2, 2, 2, 2\n"
      "Points = 2\nSurfaces = 1\nData 1, 1, 1\nData 2, 2, 2\nData 3, 3, 3\n"
      "Poly 4, 4, 4, 4, 4, 4\nPoly 5, 5, 5, 5, 5, 5\nPoints = 1\n");
  ASSERT_EQ(t.point_count, 1);
  ASSERT_EQ(t.points.size(), 2u);
  EXPECT_EQ(t.points[0].x, 0.0f);  // the second points line started afresh
  EXPECT_EQ(t.points[1].x, 0.0f);
  ASSERT_EQ(t.surface_count, 1);
  EXPECT_EQ(t.surfaces[0].a, 0);  // poly lines 0 and 1 came before the table
  EXPECT_EQ(t.surfaces[1].a, 0);

  const VectorText u = read_vector_object(
      "Points = 2\nSurfaces = 1\nData 1,1,1\nData 2,2,2\n"
      "Data 3,3,3\nData 4,4,4\nPoly 7,7,7,7,7,7\n"
      "Poly 8,8,8,8,8,8\nPoly 9,9,9,9,9,9");
  EXPECT_EQ(u.points[2].x, 3.0f);
  EXPECT_EQ(u.surfaces[1].a, 8);
  EXPECT_EQ(u.points.size(), 3u);
  EXPECT_EQ(u.surfaces.size(), 2u);
}

TEST_F(ObjText, HugeCountsAreLimited) {
  // The surface count does not even fit 32 bits. The 4000 further count lines each ask for an
  // oversized table again, so the limit has to hold for repeated requests as well as for a single
  // one.
  std::string text = "Points = 2000000000\nSurfaces = 99999999999\n";
  for (int i = 0; i < 2000; ++i) text += "points=999999\nsurfaces=999999\n";
  const VectorText t = read_vector_object(text + "Data 5, 6, 7\n");
  EXPECT_TRUE(t.limited);
  // The table has one entry more than its count, so the highest count is one below the entry
  // limit.
  EXPECT_EQ(t.point_count, kMaxTableEntries - 1);
  EXPECT_EQ(t.surface_count, kMaxTableEntries - 1);
  EXPECT_EQ(t.points.size(), size_t(kMaxTableEntries));
  // Count lines do not advance the running data index, so the first Data line still fills point 0.
  EXPECT_EQ(t.points[0].x, 5.0f);
  EXPECT_EQ(t.points.back().x, 0.0f);
}

TEST_F(ObjText, LineCutting) {
  // A final newline leaves one more, empty line. A carriage return is removed when a newline
  // follows it; at the end of the text it stays, and so shields the space before it from trimming.
  // Tabs are kept.
  EXPECT_EQ(cut_lines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(cut_lines("a\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(cut_lines(" a b \r\n\tc \r"), (std::vector<std::string_view>{"a b", "\tc \r"}));
  const char* lf = "Points = 1\nSurfaces = 0\nData 1, 2, 3\nData 4, 5, 6\nPoly 0, 1, 1, 0, 3, 9\n";
  const char* crlf =
      "Points = 1\r\nSurfaces = 0\r\nData 1, 2, 3\r\nData 4, 5, 6\r\nPoly 0, 1, 1, 0, 3, 9\r\n";
  // The values compared below are the last on their lines, right beside the carriage return.
  const VectorText a = read_vector_object(lf), b = read_vector_object(crlf);
  ASSERT_EQ(a.point_count, b.point_count);
  EXPECT_EQ(b.points[1].z, 6.0f);
  EXPECT_EQ(b.surfaces[0].alpha, 9);
  // An empty text reads nothing.
  const VectorText e = read_vector_object("");
  EXPECT_EQ(e.point_count, 0);
  EXPECT_EQ(e.points.size(), 1u);
  EXPECT_TRUE(e.colour_lines.empty());
}

TEST_F(ObjText, Numbers) {
  // Reading skips leading spaces, takes a sign and digits, and stops at the first other character.
  // The sign must touch its digits, so "- 1" gives 0. Values too large for 32 bits stop at the
  // nearest limit instead of wrapping.
  EXPECT_EQ(read_integer("  -12x"), -12);
  EXPECT_EQ(read_integer("+5"), 5);
  EXPECT_EQ(read_integer("1.5"), 1);
  EXPECT_EQ(read_integer("-0.8"), 0);
  EXPECT_EQ(read_integer("x1"), 0);
  EXPECT_EQ(read_integer("- 1"), 0);
  EXPECT_EQ(read_integer("99999999999999999999"), 2147483647);
  EXPECT_EQ(read_integer("-99999999999999999999"), -2147483647 - 1);
  // Fields count from 1. An empty field keeps its place, and a number past the last field gives an
  // empty text.
  EXPECT_EQ(field("a,b,,d", 4), "d");
  EXPECT_EQ(field("a,b,,d", 3), "");
  EXPECT_EQ(field("a,b", 5), "");
}

TEST_F(ObjText, BobWorkedExample) {
  const BobText t = read_bob_object(
      "FX   = 3DBobs\nData 0, -60, 0, 2, 64, 0\nData 0, 60, 0, 3, 64, 128\n"
      "AnimY 1, 40, 6, 500, 1");
  ASSERT_EQ(t.bobs.size(), 2u);
  EXPECT_EQ(t.bobs[0].y, -60.0f);
  EXPECT_EQ(t.bobs[0].picture, 2);
  EXPECT_EQ(t.bobs[0].size, 64);
  EXPECT_EQ(t.bobs[1].y, 60.0f);
  EXPECT_EQ(t.bobs[1].picture, 3);
  EXPECT_EQ(t.bobs[1].transparency, 128);
  const AxisAnim& a = t.bobs[1].anim_y;
  EXPECT_EQ(a.enabled, 1);
  EXPECT_EQ(a.amplitude, 40);
  EXPECT_EQ(a.step, 6.0f);
  EXPECT_EQ(a.mode, 1);
  // The given start 500 is lowered to 320 because the mode is 1, and the phase takes the lowered
  // value.
  EXPECT_EQ(a.start, 320);
  EXPECT_EQ(a.phase, 320.0f);
}

TEST_F(ObjText, BobStartPhases) {
  // The last number is the mode, which decides the range of the start. Mode 0 holds it to 0..720,
  // so 330 stays; mode 1 lowers 330 to 320; mode 2 raises 100 to 320.
  const std::pair<const char*, int32_t> cases[] = {
      {"AnimZ 0, 10, 2, 900, 0", 720}, {"AnimZ 0, 10, 2, 100, 2", 320},
      {"AnimZ 0, 10, 2, 330, 1", 320}, {"AnimZ 0, 10, 2, 330, 0", 330},
      {"AnimZ 0, 10, 2, -50, 0", 0},   {"AnimZ 0, 10, 2, -50, 1", 0},
  };
  for (const auto& [line, start] : cases) {
    const BobText t = read_bob_object(std::string("Data 1,2,3,0,10,0\n") + line);
    ASSERT_EQ(t.bobs.size(), 1u);
    EXPECT_EQ(t.bobs[0].anim_z.start, start) << line;
    EXPECT_EQ(t.bobs[0].anim_z.phase, float(start)) << line;
  }
}

TEST_F(ObjText, BobListPositions) {
  // An animation line moves the current position: the next DATA line goes in
  // after the selected bob; a position beyond the end selects the last bob.
  const BobText t = read_bob_object(
      "AnimX 0, 5, 1, 0, 0\n"  // before any bob: no target
      "Data 1\nData 2\nData 3\nAnimX 7, 5, 1, 0, 0\nAnimY 0, 6, 1, 0, 0\nData 4\n"
      "AnimZ -1, 9, 1, 0, 0\nData 5\nanimx 2, 8, 1, 0, 0\nDATA 6");
  std::vector<float> xs;
  for (const ObjBob& b : t.bobs) xs.push_back(b.x);
  // Data 4 goes in after bob 1, giving 1 4 2 3, and becomes the current bob itself. Position -1
  // selects nothing, so Data 5 follows 4: 1 4 5 2 3. Position 2 is then bob 5, and Data 6 goes in
  // behind it.
  EXPECT_EQ(xs, (std::vector<float>{1, 4, 5, 6, 2, 3}));
  // Bob 3 has since moved to position 5, and its animation moved with it.
  EXPECT_EQ(t.bobs[5].anim_x.amplitude, 5);  // position 7 of three bobs: the third
  EXPECT_EQ(t.bobs[0].anim_y.amplitude, 6);
  EXPECT_EQ(t.bobs[2].anim_x.amplitude, 8);  // position 2 when bob 5 stood there
  for (const ObjBob& b : t.bobs) EXPECT_EQ(b.anim_z.enabled, 0);
}

TEST_F(ObjText, ManyBobsAreLimited) {
  // Alternating inserts at the front stay cheap and the list stops at its limit.
  std::string text;
  for (int i = 0; i < kMaxObjectBobs + 10; ++i)
    text += "data " + std::to_string(i) + "\nanimx 0,1,1,1,1\n";
  const BobText t = read_bob_object(text);
  EXPECT_TRUE(t.limited);
  ASSERT_EQ(t.bobs.size(), size_t(kMaxObjectBobs));
  EXPECT_EQ(t.bobs[0].x, 0.0f);
  EXPECT_EQ(t.bobs[1].x, float(kMaxObjectBobs - 1));
  EXPECT_EQ(t.bobs.back().x, 1.0f);
}

TEST_F(ObjText, TakeTextFromItsArea) {
  std::vector<uint8_t> area(64, 0);
  const std::string s = "Points = 2\nData 1,2,3";
  std::copy(s.begin(), s.end(), area.begin());
  // The stored length does not cut the text; the first NUL ends it.
  EXPECT_EQ(take_object_text(area.data(), area.size(), 3, ""), s);
  EXPECT_EQ(take_object_text(area.data(), area.size(), 60, ""), s);
  EXPECT_EQ(take_object_text(area.data(), area.size(), -7, ""), s);
  // Without a NUL the text stops at the end of the area.
  std::vector<uint8_t> full(16, 'x');
  // Here the area size is the one thing that ends the read.
  EXPECT_EQ(take_object_text(full.data(), full.size(), 0, ""), std::string(16, 'x'));
  // A packed payload is unpacked.
  const std::string big = "Points = 1\nData 7, 8, 9\n" + std::string(300, ' ');
  std::vector<uint8_t> packed =
      cl::image::pack_payload(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  // The zeros after the packed bytes stand for the unused rest of the area and must not upset
  // unpacking. The 300 trailing spaces must survive too, since trimming belongs to the line
  // cutter.
  packed.resize(10240, 0);
  EXPECT_EQ(take_object_text(packed.data(), packed.size(), 0, ""), big);
  // A damaged payload gives no text.
  std::vector<uint8_t> bad = {'Z', 'E', 'V', 'A', 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3};
  // The caller gets an empty text, which read_vector_object turns into a single zeroed point.
  EXPECT_EQ(take_object_text(bad.data(), bad.size(), 0, ""), "");
}

}  // namespace
