/*
 * Exercises a logo and a background picture by drawing them into a 640 x 480 back buffer and
 * comparing pixels. The fixture brings up the platform with a virtual clock, and its helpers put
 * picture bytes into the global run image and set the logo options. The tests then go through
 * build, loop start and one draw call per frame, so fade, wobble phase and movie position all
 * depend on how many frames were drawn before. Table tests rebuild the whole state for each row.
 * The last two tests put the same data in a complete image and check the frames that the player
 * renders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fx/core/core.h"
#include "fx/pictures/pictures.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "pictures/gif.h"
#include "platform/platform.h"
#include "support/run.h"

namespace {

namespace pic = cl::fx::pictures;
namespace plat = cl::plat;
using cl::image::Block;
using plat::Surface;

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;  // as 0x..RRGGBB
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;
// Image colours hold red in the low byte, so blue is 255 * 65536 = 0xFF0000, the same number as
// kRed. Use this one for clear colours passed in and kBlue for pixels read back.
constexpr int32_t kBlueColour = 0xFF0000;  // image colour r + g*256 + b*65536

// Drops the alpha byte, so that a pixel such as 0xFFFF0000 compares equal to kRed.
uint32_t rgb(const Surface& s, int x, int y) { return s.at(x, y) & 0xFFFFFFu; }

// The check is non-fatal: if encoding fails the test is marked as failed, but the vector is still
// returned.
std::vector<uint8_t> png(const Surface& s) {
  std::vector<uint8_t> v;
  EXPECT_TRUE(plat::encode_png(s, v));
  return v;
}

// Pixels of the back buffer whose colour is not `bg`.
std::vector<std::pair<int, int>> lit(const Surface& s, uint32_t bg = 0) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      if (rgb(s, x, y) != bg) out.emplace_back(x, y);
  return out;
}

// Counts pixels that break "inside the rectangle: `in`, elsewhere: `out`".
int64_t rect_mismatches(const Surface& s, int x0, int y0, int w, int h, uint32_t in, uint32_t out) {
  int64_t bad = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      // The rectangle is half open and may reach past the surface. With x0 = -30 and w = 700 it
      // spans -30..669, so all 640 columns count as inside.
      const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      bad += rgb(s, x, y) != (inside ? in : out);
    }
  return bad;
}

class Pictures : public ::testing::Test {
 protected:
  // The image and settings live in the global cl::run(), so they are reset here. Otherwise the
  // logo switch or fade values of one test would carry over into the next.
  void SetUp() override {
    plat::init({.virtual_clock = true, .quiet = quiet_});
    ASSERT_TRUE(plat::open_window(640, 480, 640, 480, 32, "t"));
    cl::fx::init_library();
    cl::run().image = cl::image::blank();
    cl::run().settings = cl::Settings{};
    ASSERT_TRUE(plat::start_3d());
  }
  void TearDown() override {
    cl::image::free_all_content();
    plat::shutdown();
  }

  // Read only in SetUp, so a change made inside a test takes effect at the next fresh().
  bool quiet_ = true;

  // Gives each row of a table a new platform, image and settings, so that alpha, phase and sprites
  // left by the row before cannot affect it.
  void fresh() {
    TearDown();
    SetUp();
  }

  static void put_logo(const std::vector<uint8_t>& bytes, bool packed = false) {
    // Works on a copy, either the plain bytes or their packed form. Tests run the same picture
    // both ways and expect the same result.
    std::vector<uint8_t> b = packed ? cl::image::pack_payload(bytes.data(), bytes.size()) : bytes;
    // The logo's bytes start at offset 44 of its block; the end-to-end tests write to the same
    // place.
    cl::run().image.put(Block::LG0, 44, b.data(), b.size());
  }
  // A picture logo, fading off unless set afterwards.
  static void picture_logo(const Surface& s, int mode, int x, int y, bool packed = false) {
    put_logo(png(s), packed);
    cl::run().settings.logo_mode = mode;
    cl::run().settings.logo_x = x;
    cl::run().settings.logo_y = y;
    // The switch has three states in these tests: 1 shows the logo, -1 asks it to stop, and the
    // drawing code sets it to 0 once the logo is gone.
    cl::run().settings.sw.logo = 1;
  }
  // Enough for a picture logo. The movie tests make these calls themselves, because
  // logo_before_loop has to come between them.
  static void start() {
    pic::logo_build();
    pic::logo_loop_start();
  }
  // Draws one frame, and each call also moves the fade, the wobble phase or the movie on by a
  // step. The result refers to the back buffer itself, so a reference kept from an earlier call
  // shows the newest frame.
  static const Surface& logo_frame(int32_t bg = 0) {
    plat::buffer_select(-1);
    plat::buffer_clear(bg);
    plat::batch_begin();
    pic::logo_draw();
    plat::batch_end();
    return plat::back_buffer();
  }
  static void put_background(const Surface& s) {
    std::vector<uint8_t> b = png(s);
    cl::run().image.put(Block::BAK, 8, b.data(), b.size());
  }
  // Unlike the logo, the background is drawn here without an open batch.
  static const Surface& background_frame(int32_t bg) {
    plat::buffer_select(-1);
    plat::buffer_clear(bg);
    pic::background_draw();
    return plat::back_buffer();
  }
};

// A logo coordinate of -1 means centred on that axis alone, while the background is centred on
// both. 600 x 300 lands at ((640 - 600) / 2, (480 - 300) / 2) = (20, 90), and 700 x 500 at (-30,
// -10), cut by the window. For the odd width 321 the expected x is 160, as 320 - 321 / 2 gives in
// whole numbers.
TEST_F(Pictures, LogoAndBackgroundArePlacedAndCentred) {
  struct Case {
    bool logo;
    int w, h;
    int set_x, set_y;  // logo only
    bool packed;
    int x, y;
  };
  const Case cases[] = {
      {true, 600, 300, -1, -1, false, 20, 90},   {true, 600, 300, -1, -1, true, 20, 90},
      {true, 600, 300, 16, 0, false, 16, 0},     {true, 600, 300, -1, 7, false, 20, 7},
      {true, 700, 500, -1, -1, false, -30, -10}, {false, 320, 200, 0, 0, false, 160, 140},
      {false, 321, 200, 0, 0, false, 160, 140},  {false, 640, 480, 0, 0, false, 0, 0},
      {false, 700, 520, 0, 0, false, -30, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.logo ? "logo " : "background ") << c.w << "x" << c.h
                                    << (c.packed ? " packed" : ""));
    fresh();
    const Surface white(c.w, c.h, 0xFFFFFFFFu);
    if (c.logo) {
      picture_logo(white, 0, c.set_x, c.set_y, c.packed);
      start();
      EXPECT_EQ(pic::logo_x(), c.x);
      EXPECT_EQ(pic::logo_y(), c.y);
      EXPECT_EQ(rect_mismatches(logo_frame(kBlueColour), c.x, c.y, c.w, c.h, kWhite, kBlue), 0);
    } else {
      put_background(white);
      pic::background_build();
      EXPECT_EQ(pic::background_x(), c.x);
      EXPECT_EQ(pic::background_y(), c.y);
      EXPECT_EQ(rect_mismatches(background_frame(kBlueColour), c.x, c.y, c.w, c.h, kWhite, kBlue),
                0);
    }
  }
}

// The alpha grows by the step only while the new value stays below the limit. With step 2 and
// limit 200 it reaches 198 in frame 99 and stays there, because 200 is not below 200.
TEST_F(Pictures, FadeClimbsBelowTheLimitThenFadesOutByFive) {
  picture_logo(Surface(20, 20, 0xFFFFFFFFu), 0, 100, 100);
  cl::run().settings.logo_fade = 1;
  cl::run().settings.logo_fade_step = 2;
  cl::run().settings.logo_fade_max = 200;
  start();
  EXPECT_EQ(pic::logo_alpha(), 0);
  for (int f = 1; f <= 110; ++f) {
    const Surface& s = logo_frame();
    const int want = f < 99 ? 2 * f : 198;
    ASSERT_EQ(pic::logo_alpha(), want) << "frame " << f;
    if (f == 99) {
      // White over black shows the alpha directly as the pixel's brightness. The margin of 2
      // leaves room for rounding in the blend.
      EXPECT_NEAR(int(rgb(s, 110, 110) & 255), 198, 2);
    }
  }
  // Asks for a stop. The fade-out always steps by 5, whatever the climb step was: 198 - 5 * 39 = 3
  // in the last visible frame, with the switch still at -1 until then.
  cl::run().settings.sw.logo = -1;
  for (int f = 1; f <= 39; ++f) {
    const Surface& s = logo_frame();
    ASSERT_EQ(pic::logo_alpha(), 198 - 5 * f) << "fade-out frame " << f;
    ASSERT_EQ(cl::run().settings.sw.logo, -1);
    if (f == 39) {
      EXPECT_NEAR(int(rgb(s, 110, 110) & 255), 3, 2);
    }
  }
  // The 40th would reach -2: the logo is switched off and drawn once with alpha 0.
  EXPECT_EQ(lit(logo_frame()).size(), 0u);
  EXPECT_EQ(cl::run().settings.sw.logo, 0);
  EXPECT_EQ(pic::logo_alpha(), 0);

  // Started again after a restart, the climb begins at 0.
  pic::logo_restart();
  cl::run().settings.sw.logo = 1;
  logo_frame();
  EXPECT_EQ(pic::logo_alpha(), 2);
}

// The alpha is held as a plain number and cut to 0..255 only for drawing, so both values are
// checked. Step 50 with limit 1000 holds 950 but draws 255. A negative step never gets above 0. A
// step of 2000000000 is taken once, and the next sum would no longer fit in 32 bits, so the value
// must stay put.
TEST_F(Pictures, FadeSettingsKeepTheAlphaInRange) {
  struct Case {
    int fade, step, limit, frames;
    int alpha;                  // as held: it follows the climb rule past 255
    int drawn;                  // what the renderer gets
    std::vector<int> fade_out;  // drawn alpha in the frames after a stop
  };
  const Case cases[] = {
      {1, 0, 200, 10, 0, 0, {}},  // a step of 0 keeps the logo invisible
      {1, 50, 1000, 30, 950, 255, {}},
      // Limit 300: the alpha climbs to 290; a stop stays opaque until it is
      // back under 256.
      {1, 10, 300, 60, 290, 255, {255, 255, 255, 255, 255, 255, 255, 250, 245}},
      {1, -3, 200, 5, 0, 0, {0}},
      {1, 2000000000, 2147483647, 3, 2000000000, 255, {255}},
      {0, 2, 200, 1, 255, 255, {}},  // no fading: opaque at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " limit " << c.limit);
    fresh();
    picture_logo(Surface(20, 20, 0xFFFFFFFFu), 0, 100, 100);
    cl::run().settings.logo_fade = c.fade;
    cl::run().settings.logo_fade_step = c.step;
    cl::run().settings.logo_fade_max = c.limit;
    start();
    const Surface* s = nullptr;
    for (int f = 0; f < c.frames; ++f) s = &logo_frame();
    EXPECT_EQ(pic::logo_alpha(), c.alpha);
    EXPECT_NEAR(int(rgb(*s, 110, 110) & 255), c.drawn, 2);
    cl::run().settings.sw.logo = -1;
    // For limit 300 the held values run 285, 280, ... 260, 255, which is seven frames drawn at
    // 255, and then 250 and 245.
    for (size_t f = 0; f < c.fade_out.size(); ++f)
      EXPECT_NEAR(int(rgb(logo_frame(), 110, 110) & 255), c.fade_out[f], 2) << "fade-out " << f;
  }
}

// With fading off there is no alpha to run down, so the first draw after the stop request shows
// nothing and clears the switch.
TEST_F(Pictures, WithoutFadingAStoppedLogoVanishesAtOnce) {
  picture_logo(Surface(20, 20, 0xFFFFFFFFu), 0, 100, 100);
  start();
  EXPECT_EQ(rect_mismatches(logo_frame(), 100, 100, 20, 20, kWhite, 0), 0);
  cl::run().settings.sw.logo = -1;
  EXPECT_EQ(lit(logo_frame()).size(), 0u);
  EXPECT_EQ(cl::run().settings.sw.logo, 0);
}

// One white pixel in a black 64 x 200 picture at (100, 100): where each mode
// puts it in the first frame (phase 1.5), or that it is in no strip of the mode.
TEST_F(Pictures, WobbleModesMoveTheStrips) {
  // A row strip's angle is a = 1.5 * row + phase in degrees, and the phase grows by 1.5 per frame.
  // Row 7 in frame 1 gives 10.5 + 1.5 = 12, and in frame 2 gives 13.5. In mode 2 the pixel then
  // moves from x = 105 by 20 sin 12 = 4.16, which rounds to 109. The column modes use the column
  // instead: mode 6 takes 1 degree per column, mode 7 takes 1.5.
  struct Case {
    int mode;
    int px, py;  // the white pixel in the picture
    int frames;
    bool shown;
    int x, y;  // where it lands
  };
  const Case cases[] = {
      {0, 5, 7, 1, true, 105, 107},
      {1, 5, 7, 1, true, 105, 127},  // a = 12: 20 cos 12 = 19.56
      {2, 5, 7, 1, true, 109, 107},  // 20 sin 12 = 4.16
      {2, 5, 7, 2, true, 110, 107},  // phase 3: 20 sin 13.5 = 4.67
      {3, 5, 7, 1, true, 125, 111},
      {4, 5, 7, 1, true, 105, 108},   // the row's own offset is dropped: 40 sin 12 = 8.3
      {4, 5, 59, 1, true, 105, 140},  // a = 90: 40 below y
      {4, 5, 179, 1, true, 105, 60},  // a = 270: 40 above y
      {5, 5, 7, 1, true, 105, 108},
      {6, 5, 7, 1, true, 107, 107},  // a = 5 + 1.5: 20 sin 6.5 = 2.26
      {7, 5, 7, 1, true, 105, 110},  // a = 9: 20 sin 9 = 3.13
      {2, 5, 0, 1, false, 0, 0},     // row 0 is in no row strip
      {2, 63, 7, 1, false, 0, 0},    // nor the last column
      {6, 0, 7, 1, false, 0, 0},     // column 0 is in no column strip
      {6, 5, 199, 1, false, 0, 0},   // nor the last row
      {8, 5, 7, 1, false, 0, 0},     // modes outside 0..7 draw nothing
      {-1, 5, 7, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pixel " << c.px << "," << c.py
                                    << " frames " << c.frames);
    fresh();
    Surface s(64, 200, 0xFF000000u);
    // Pixels are stored row by row, so the index is y * width + x with the width of 64 given
    // above.
    s.px[size_t(c.py) * 64 + size_t(c.px)] = 0xFFFFFFFFu;
    picture_logo(s, c.mode, 100, 100);
    start();
    const Surface* out = nullptr;
    for (int f = 0; f < c.frames; ++f) out = &logo_frame();
    auto on = lit(*out);
    // The rest of the picture is black and so is the cleared buffer, so a white pixel that falls
    // in no strip leaves nothing lit at all.
    if (!c.shown) {
      EXPECT_EQ(on.size(), 0u);
    } else {
      ASSERT_EQ(on.size(), 1u);
      EXPECT_EQ(on[0], std::make_pair(c.x, c.y));
      // Mode 5 rows carry their own alpha, 150 + 100 sin 12 = 171.
      const int want = c.mode == 5 ? 171 : 255;
      EXPECT_NEAR(int(rgb(*out, c.x, c.y) & 255), want, 2);
    }
  }
}

TEST_F(Pictures, ModeTwoShiftsEveryRowOfATallLogo) {
  // 300 rows, each with a white first pixel: row i sits at 20 sin(1.5 i + phase).
  Surface s(40, 300, 0xFF000000u);
  for (int y = 0; y < 300; ++y) s.px[size_t(y) * 40] = 0xFFFFFFFFu;
  picture_logo(s, 2, 100, 50);
  start();
  // Row 0 gets no strip, which leaves 299 for 300 rows.
  EXPECT_EQ(pic::logo_row_strips(), 299);
  for (int f = 1; f <= 242; ++f) {
    const Surface& out = logo_frame();
    // The phase reaches 360 in frame 240 and starts again at 0 in frame 241, not at 1.5. Frame 242
    // is then back at 1.5.
    const float phase = f <= 240 ? 1.5f * float(f) : 1.5f * float(f - 241);
    ASSERT_FLOAT_EQ(pic::logo_phase(), phase) << "frame " << f;
    // The phase is checked in all 242 frames, but the pixels only at phase 1.5 and at the wrapped
    // phase 0.
    if (f != 1 && f != 241) continue;
    for (int i = 1; i < 300; ++i) {
      const int dx =
          int(std::nearbyint(20.0 * std::sin((1.5 * i + phase) * 3.14159265358979 / 180)));
      ASSERT_EQ(rgb(out, 100 + dx, 50 + i), kWhite) << "frame " << f << " row " << i;
    }
    // Since the loop found the 299 expected pixels, one in each row, an equal total proves that
    // nothing else is lit.
    EXPECT_EQ(lit(out).size(), 299u);
  }
}

// Row strips number h - 1 and leave out the last column; column strips number w - 1 and leave out
// the last row. A picture one pixel wide therefore has nothing left for row strips, even at 300
// rows, and 1 x 1 has none in either direction. At 16384 columns there are 16383 column strips.
TEST_F(Pictures, OddPicturesBuildWithoutTrouble) {
  struct Case {
    const char* what;
    int w, h, mode;
    int rows, cols;
  };
  const Case cases[] = {
      {"1x1 rows", 1, 1, 2, 0, 0},
      {"1x1 columns", 1, 1, 6, 0, 0},
      {"1x300 rows", 1, 300, 1, 0, 0},
      {"wide rows", 16384, 16, 2, 15, 0},
      {"wide columns", 16384, 16, 7, 0, 16383},
      {"damaged", 0, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // A width of 0 marks the damaged case: a valid PNG cut to half its length, which must build no
    // strips and draw nothing.
    if (c.w == 0) {
      std::vector<uint8_t> junk = png(Surface(50, 50, 0xFFFFFFFFu));
      junk.resize(junk.size() / 2);
      put_logo(junk);
      cl::run().settings.logo_mode = c.mode;
      cl::run().settings.sw.logo = 1;
    } else {
      picture_logo(Surface(c.w, c.h, 0xFFFFFFFFu), c.mode, 0, 0);
    }
    start();
    EXPECT_EQ(pic::logo_row_strips(), c.rows);
    EXPECT_EQ(pic::logo_column_strips(), c.cols);
    for (int f = 0; f < 2; ++f) logo_frame();
    if (c.rows + c.cols == 0) {
      EXPECT_EQ(lit(plat::back_buffer()).size(), 0u);
    }
  }
}

// Three solid 8 x 8 frames (red, green, blue), centred at (316, 236). The
// wobble mode is set to show that a movie ignores it.
TEST_F(Pictures, MovieLogoShowsAFrameEveryDelayPlusOneFrames) {
  struct Case {
    int delay;
    bool packed;
    int32_t size_field;             // 0: the GIF's length
    std::vector<uint32_t> colours;  // frames 1, 2, ...
  };
  // The first movie frame, red, is used up by logo_before_loop at alpha 0. With delay 0 the first
  // visible picture is therefore green. With delay 2 each picture lasts three frames, one of red's
  // three is already spent, and two reds remain before three greens.
  const Case cases[] = {
      {0, false, 0, {kGreen, kBlue, kRed, kGreen, kBlue}},
      {2, false, 0, {kRed, kRed, kGreen, kGreen, kGreen, kBlue, kBlue}},
      {0, true, 0, {kGreen, kBlue, kRed}},
      {0, false, 1 << 30, {kGreen, kBlue}},  // length cut to the area
  };
  // Each GIF frame carries a delay of 10 hundredths of a second, yet the expected colours follow
  // movie_delay alone.
  const std::vector<uint8_t> gif = cl::test::make_gif(8, 8, {{1, 10}, {2, 10}, {3, 10}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << (c.packed ? " packed" : ""));
    fresh();
    put_logo(gif, c.packed);
    cl::run().settings.sw.logo = 1;
    cl::run().settings.logo_movie = 1;
    cl::run().settings.movie_delay = c.delay;
    // The row with 1 << 30 claims far more bytes than are stored, and the movie must still load
    // and play.
    cl::run().settings.movie_size = c.size_field ? c.size_field : int32_t(gif.size());
    cl::run().settings.logo_mode = 2;
    cl::run().settings.logo_x = cl::run().settings.logo_y = -1;
    pic::logo_build();
    ASSERT_TRUE(pic::logo_is_movie());
    // An 8 x 8 movie is centred at ((640 - 8) / 2, (480 - 8) / 2) = (316, 236).
    EXPECT_EQ(pic::logo_x(), 316);
    EXPECT_EQ(pic::logo_y(), 236);
    plat::buffer_select(-1);
    plat::buffer_clear(0);
    pic::logo_before_loop();
    EXPECT_EQ(lit(plat::back_buffer()).size(), 0u);  // the first frame goes out with alpha 0
    pic::logo_loop_start();
    for (size_t f = 0; f < c.colours.size(); ++f) {
      const Surface& s = logo_frame();
      EXPECT_EQ(rect_mismatches(s, 316, 236, 8, 8, c.colours[f], 0), 0) << "frame " << f + 1;
    }
    pic::logo_shutdown();
  }
}

TEST_F(Pictures, MovieThatCannotBeLoadedShowsNothing) {
  // The cut at 44 bytes further down falls just before the first frame: 13 bytes of header, 12 of
  // palette and 19 of loop block.
  const std::vector<uint8_t> gif = cl::test::make_gif(8, 8, {{1, 10}});
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  // The header and palette, with the frames cut off.
  const std::vector<uint8_t> frameless_gif(gif.begin(), gif.begin() + 44);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    int32_t size;
    bool opens;  // opens, then has no frame to show
  };
  const Case cases[] = {{"junk", &junk, 300, false},
                        {"no frames", &frameless_gif, 44, true},
                        {"negative length", &gif, -5, false},
                        {"zero length", &gif, 0, false}};
  // Must be set before fresh(), because SetUp passes it to the platform.
  quiet_ = false;  // exactly one warning each
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    put_logo(*c.bytes);
    cl::run().settings.sw.logo = 1;
    cl::run().settings.logo_movie = 1;
    cl::run().settings.movie_size = c.size;
    // Capturing starts after fresh(), so output from the setup is not counted.
    testing::internal::CaptureStderr();
    pic::logo_build();
    EXPECT_EQ(pic::logo_is_movie(), c.opens);
    // Sprite 1 holds the movie logo. It exists even for the GIF without frames, because that file
    // opens.
    EXPECT_EQ(plat::sprite_exists(1), c.opens);
    pic::logo_before_loop();
    pic::logo_loop_start();
    for (int f = 0; f < 3; ++f) EXPECT_EQ(lit(logo_frame()).size(), 0u);
    pic::logo_shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    // Counts lines over build, loop start, three draws and shutdown together, so a warning
    // repeated in each frame would fail here.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The background is colour keyed: its left half is opaque black, alpha 255, and still lets the
// blue clear colour show. Only the red right half is checked, against blue everywhere else.
TEST_F(Pictures, BlackBackgroundPixelsLetTheClearColourThrough) {
  Surface s(640, 480, 0xFF000000u);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x) s.px[size_t(y) * 640 + size_t(x)] = 0xFFFF0000u;
  put_background(s);
  pic::background_build();
  const Surface& out = background_frame(kBlueColour);
  EXPECT_EQ(rect_mismatches(out, 320, 0, 320, 480, kRed, kBlue), 0);
  pic::background_free();
  // Sprite 2 holds the background, and freeing the background must release it.
  EXPECT_FALSE(plat::sprite_exists(2));
}

TEST_F(Pictures, UndecodableBackgroundDrawsNothing) {
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  cl::run().image.put(Block::BAK, 8, junk, sizeof junk);
  pic::background_build();
  EXPECT_FALSE(plat::sprite_exists(2));
  // A picture that cannot be decoded counts as 0 x 0, so its centred corner is the middle of the
  // window.
  EXPECT_EQ(pic::background_x(), 320);
  EXPECT_EQ(pic::background_y(), 240);
  EXPECT_EQ(lit(background_frame(0)).size(), 0u);
}

// Whole runs through the player.
cl::image::Image picture_image() {
  // Builds the shared scene: a blue clear colour, a background with a black left half and a red
  // right half, and a logo position of -1 on both axes, meaning centred. The see-through black
  // makes the left half appear blue.
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 32, kBlueColour);
  img.set_i32(Block::DAT, 36, 1);
  img.set_i32(Block::DAT, 40, 1);
  Surface back(640, 480, 0xFF000000u);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x) back.px[size_t(y) * 640 + size_t(x)] = 0xFFFF0000u;
  std::vector<uint8_t> b = png(back);
  img.put(Block::BAK, 8, b.data(), b.size());
  img.set_i32(Block::LG0, 12, -1);
  img.set_i32(Block::LG0, 16, -1);
  return img;
}

TEST(PicturesEndToEnd, LogoFadesInOverTheBackground) {
  cl::image::Image img = picture_image();
  std::vector<uint8_t> logo = png(Surface(100, 100, 0xFFFFFFFFu));
  img.put(Block::LG0, 44, logo.data(), logo.size());
  // Turns fading on with step 50 and limit 256. The alpha runs 50, 100, 150, 200, 250 and stops
  // there, because 300 is not below 256; frame 8 is thus still at 250.
  img.set_i32(Block::LG0, 20, 1);
  img.set_i32(Block::LG0, 24, 50);
  img.set_i32(Block::LG0, 28, 256);
  auto frames = cl::test::render_frames(img, 8, {1, 8});
  ASSERT_EQ(frames.size(), 2u);
  // Frame 1 at alpha 50 and frame 8 at 250, over the red half and over the clear colour.
  for (int k = 0; k < 2; ++k) {
    // The centred 100 x 100 logo covers x 270..369 and y 190..289, across the colour edge at x =
    // 320. So x = 300 tests it over blue and x = 340 over red, while the two points at y = 100 lie
    // outside it.
    const Surface& s = frames[size_t(k)];
    const int a = k == 0 ? 50 : 250;
    EXPECT_NEAR(int((s.at(300, 240) >> 8) & 255), a, 2);     // green: only from the logo
    EXPECT_NEAR(int(s.at(300, 240) & 255), 255, 0);          // blue: clear colour + logo
    EXPECT_NEAR(int((s.at(340, 240) >> 16) & 255), 255, 0);  // red background under the logo
    EXPECT_NEAR(int((s.at(340, 240) >> 8) & 255), a, 2);
    EXPECT_EQ(rgb(s, 100, 100), kBlue);
    EXPECT_EQ(rgb(s, 500, 100), kRed);
  }
}

TEST(PicturesEndToEnd, MovieLogoPlaysFromTheImage) {
  cl::image::Image img = picture_image();
  const std::vector<uint8_t> gif = cl::test::make_gif(8, 8, {{1, 0}, {2, 0}, {3, 0}});
  img.put(Block::LG0, 44, gif.data(), gif.size());
  img.set_i32(Block::LG0, 8, 4);  // ignored by a movie
  img.set_i32(Block::LG0, 32, 1);
  img.set_i32(Block::LG0, 36, 0);
  img.set_i32(Block::LG0, 40, int32_t(gif.size()));
  auto frames = cl::test::render_frames(img, 4);
  ASSERT_EQ(frames.size(), 4u);
  // Green comes first because red was already used up before the loop, and the movie wraps round
  // to green in frame 4.
  const uint32_t want[] = {kGreen, kBlue, kRed, kGreen};
  for (int f = 0; f < 4; ++f) {
    // The movie covers x 316..323 and y 236..243. Two opposite corners must have the frame's
    // colour, and the pixels just left and right of it the blue and red of the scene.
    EXPECT_EQ(rgb(frames[size_t(f)], 316, 236), want[f]) << "frame " << f + 1;
    EXPECT_EQ(rgb(frames[size_t(f)], 323, 243), want[f]) << "frame " << f + 1;
    EXPECT_EQ(rgb(frames[size_t(f)], 315, 236), kBlue);
    EXPECT_EQ(rgb(frames[size_t(f)], 324, 236), kRed);
  }
}

}  // namespace
