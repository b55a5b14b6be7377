#include <cmath>

#include "fixture.h"

namespace rt {
namespace {

using Stars = Screen;

void set_type(int32_t type, int32_t count, int32_t layers, float speed, int32_t picture) {
  cl::Settings& s = cl::run().settings;
  s.star_type = type;
  s.star_count = count;
  s.star_layers = layers;
  s.star_speed = speed;
  s.star_picture = picture;
}

TEST_F(Stars, LayerGreys) {
  struct Case {
    int32_t layers;
    bool defaults_only;          // right after building, before the player's own greys
    std::vector<int32_t> greys;  // entries 1..10
  };
  const Case cases[] = {
      {5, true, {63, 111, 159, 207, 255, 0, 0, 0, 0, 0}},
      {5, false, {51, 102, 153, 204, 255, 0, 0, 0, 0, 0}},
      {0, false, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // acts as 1 layer; n <= 0 sets nothing
      {-4, true, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {11, true, {39, 63, 87, 111, 135, 159, 183, 207, 231, 255}},  // acts as 10
      {11, false, {23, 46, 70, 93, 116, 139, 162, 185, 209, 232}},  // k * 255 / 11, k <= 10
      {2000000000, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // 255 / n rounds to 0; no long loop
  };
  for (const Case& c : cases) {
    if (c.defaults_only) {
      ras::build_2d_starfield(0, c.layers, 0.5f, 0, 40, 640, 400);
    } else {
      set_type(0, 0, c.layers, 0, 0);
      ras::stars_build();
    }
    for (int k = 1; k <= 10; ++k) {
      const int32_t g = c.greys[size_t(k - 1)];
      EXPECT_EQ(ras::layer_colours()[size_t(k)], g | (g << 8) | (g << 16))
          << c.layers << (c.defaults_only ? " defaults" : "") << " entry " << k;
    }
    EXPECT_EQ(ras::layer_colours()[0], 0);
  }
}

TEST_F(Stars, TwoDStarsWrapToTheOppositeEdgeWithTheirExcess) {
  struct Case {
    double direction;  // phase units: 0 right, 180 down, 360 left, 540 up
    float x, y;
    bool check_x;  // the coordinate that keeps the excess
    float expected;
  };
  const Case cases[] = {
      {0, 639.9f, 100.0f, true, 0.4f},
      {360, 0.2f, 100.0f, true, 639.7f},
      {180, 300.0f, 439.8f, false, 40.3f},
      {540, 300.0f, 40.1f, false, 439.6f},
  };
  for (const Case& c : cases) {
    ras::build_2d_starfield(0, 5, 0.5f, 0, 40, 640, 400);
    ras::stars_2d().push_back({c.x, c.y, 1.0f});
    ras::set_star_direction(c.direction);
    clear(0);
    ras::draw_2d_stars_pixels();
    const ras::Star2D& s = ras::stars_2d()[0];
    if (c.check_x) {
      EXPECT_NEAR(s.x, c.expected, 1e-3f) << c.direction;
      EXPECT_GE(s.y, 40.0f);
      EXPECT_LE(s.y, 440.0f);
      EXPECT_EQ(s.y, std::floor(s.y));  // a new random whole height
    } else {
      EXPECT_NEAR(s.y, c.expected, 1e-3f) << c.direction;
      EXPECT_GE(s.x, 0.0f);
      EXPECT_LE(s.x, 640.0f);
      EXPECT_EQ(s.x, std::floor(s.x));
    }
  }
}

// A direction that has grown for a long run still points where it should.
TEST_F(Stars, LongRunDirectionStaysExact) {
  ras::build_2d_starfield(0, 5, 0.5f, 0, 40, 640, 400);
  ras::stars_2d().push_back({300.0f, 200.0f, 2.0f});
  ras::set_star_direction(720.0 * 5e7 + 180.0);  // fifty million turns, then straight down
  clear(0);
  ras::draw_2d_stars_pixels();
  EXPECT_NEAR(ras::stars_2d()[0].x, 300.0f, 1e-4f);
  EXPECT_NEAR(ras::stars_2d()[0].y, 201.0f, 1e-4f);
}

TEST_F(Stars, DirectionTurnsOnlyForType1) {
  for (int32_t type : {0, 1}) {
    set_type(type, 10, 5, 1.0f, 0);
    ras::stars_build();
    ras::stars_loop_start();
    for (int f = 0; f < 721; ++f) ras::stars_draw();
    // The direction set in a frame is the running angle before its step.
    EXPECT_EQ(ras::starfield_2d().direction, type ? 720.0 : 0.0) << type;
  }
}

TEST_F(Stars, TwoDPixelStarsInLayerGreys) {
  set_type(0, 0, 5, 0, 0);
  ras::stars_build();
  auto& list = ras::stars_2d();
  list = {
      {200.0f, 200.0f, 0.5f}, {100.2f, 100.4f, 5.0f}, {300.0f, 300.0f, 3.0f}, {0.6f, 300.0f, 1.0f}};
  clear(0xFF0000);  // blue
  ras::stars_draw();
  dump("stars2d_pixels");
  EXPECT_NEAR(list[0].x, 200.25f, 1e-5f);      // layer 0.5 x factor 0.5
  EXPECT_EQ(at(200, 200), px(0, 0, 0));        // entry 0: black
  EXPECT_EQ(at(103, 100), px(255, 255, 255));  // moved 2.5 to 102.7
  EXPECT_EQ(at(302, 300), px(153, 153, 153));  // moved 1.5 to 301.5, rounds to even
  EXPECT_EQ(at(1, 300), px(51, 51, 51));       // x = 1.1 is drawn: 1 < x
  list = {{0.4f, 300.0f, 1.0f}};
  clear(0xFF0000);
  ras::stars_draw();
  EXPECT_EQ(at(1, 300), px(0, 0, 255));  // x = 0.9 is not drawn
}

// A picture of three 4 x 4 frames: red, green, blue.
std::vector<uint8_t> three_frames() {
  return png(12, 4, [](int x, int) {
    return x < 4 ? px(255, 0, 0) : x < 8 ? px(0, 255, 0) : px(0, 0, 255);
  });
}

TEST_F(Stars, TwoDPictureStarsShowTheirLayersFrame) {
  set_type(0, 0, 2, 0, 1);
  auto pic = three_frames();
  cl::run().image.put(Block::STA, 40, pic.data(), pic.size());
  ras::stars_build();
  EXPECT_EQ(ras::star_picture(0).frame_size, 4);
  EXPECT_EQ(ras::star_picture(0).frame_count, 3);
  auto& list = ras::stars_2d();
  list = {{400.0f, 300.0f, 0.5f},
          {100.0f, 100.0f, 1.0f},
          {200.0f, 200.0f, 2.0f},
          {300.0f, 300.0f, 3.0f}};
  clear(0xFFFFFF);
  ras::stars_draw();
  dump("stars2d_pictures");
  EXPECT_EQ(at(399, 299), px(255, 0, 0));  // frame 0 at round(398.25), round(298)
  EXPECT_EQ(at(98, 98), px(0, 255, 0));    // frame 1 at round(98.5) = 98
  EXPECT_EQ(at(101, 101), px(0, 255, 0));
  EXPECT_EQ(at(102, 98), px(255, 255, 255));
  EXPECT_EQ(at(200, 200), px(0, 0, 255));  // frame 2
  for (int y = 295; y < 306; ++y)          // frame 3 lies beyond the picture
    for (int x = 295; x < 306; ++x) ASSERT_EQ(at(x, y), px(255, 255, 255));
}

// A picture that does not decode leaves the picture stars out.
TEST_F(Stars, UnusablePictureDrawsNothing) {
  const std::string garbage = "\x89PNG garbage";
  struct Case {
    int32_t type;
    const uint8_t* data;
    size_t size;
  };
  const Case cases[] = {{0, reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()},
                        {2, reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()}};
  for (const Case& c : cases) {
    cl::run().image = cl::image::blank();
    set_type(c.type, 50, 3, 0.6f, 1);
    cl::run().image.put(Block::STA, 40, c.data, c.size);
    cl::run().settings.star_rot_x = 1;
    ras::stars_build();
    EXPECT_EQ(ras::star_picture(0).frame_count, 0);
    clear(0x123456);
    plat::batch_begin();
    ras::stars_draw();
    ras::stars_draw_pictures();
    plat::batch_end();
    for (uint32_t p : plat::back_buffer().px) ASSERT_EQ(opaque(p), plat::colour_to_pixel(0x123456));
  }
}

// A star at the origin after its move lands on the field centre at any angles.
TEST_F(Stars, ThreeDStarAtTheOrigin) {
  const float angles[][3] = {{0.0f, 4.6f, 0.0f}, {1.0f, 2.0f, 3.0f}, {6.0f, 0.1f, 5.5f}};
  for (const auto& a : angles) {
    ras::build_3d_starfield(0, 10.0f, 0, 40, 640, 440);
    ras::starfield_3d().angle = {a[0], a[1], a[2]};
    ras::Star3D s{0.0f, 0.0f, 10.0f, 0, 0, 0, 0};
    const ras::Projection p = ras::project_3d_star(s);
    EXPECT_TRUE(p.drawn);
    EXPECT_EQ(p.sx, 320);
    EXPECT_EQ(p.sy, 240);
    EXPECT_EQ(p.brightness, 210);
    EXPECT_EQ(p.divisor, 278);
  }
}

TEST_F(Stars, ThreeDDepthRules) {
  struct Case {
    float z;  // before the move by 10
    bool drawn;
    float z_after;
  };
  const Case cases[] = {
      {-268.0f, false, -278.0f},  // divisor 0
      {-290.0f, false, -300.0f},  // negative divisor becomes 0
      {-267.0f, true, -277.0f},   // divisor 1
      {-4995.0f, true, 5000.0f},  // past -5000 jumps to 5000
  };
  for (const Case& c : cases) {
    ras::build_3d_starfield(0, 10.0f, 0, 40, 640, 440);
    ras::starfield_3d().angle = {0.0f, 0.0f, 0.0f};  // depth = z
    ras::Star3D s{0.0f, 0.0f, c.z, 0, 0, 0, 0};
    EXPECT_EQ(ras::project_3d_star(s).drawn, c.drawn) << c.z;
    EXPECT_EQ(s.z, c.z_after) << c.z;
  }
}

TEST_F(Stars, ThreeDPixelStarIsACircleOfRadiusTwo) {
  ras::build_3d_starfield(0, 10.0f, 0, 40, 640, 440);
  ras::starfield_3d().angle = {0.0f, 0.0f, 0.0f};
  ras::stars_3d().push_back({0.0f, 0.0f, 10.0f, 0, 0, 0, 0});
  ras::stars_3d().push_back({1000.0f, 0.0f, 4000.0f, 0, 0, 0, 0});  // far: b = 29, one pixel
  clear(0xFF0000);
  ras::draw_3d_stars_pixels();
  dump("stars3d_pixels");
  // Radius 2 about the pixel corner (320, 240): columns 318..321, rows 238..241.
  for (int x : {318, 321}) EXPECT_EQ(at(x, 240), px(255, 255, 255)) << x;  // min(255, 210 + 50)
  for (int y : {238, 241}) EXPECT_EQ(at(320, y), px(255, 255, 255)) << y;
  for (int x : {317, 322}) EXPECT_EQ(at(x, 240), px(0, 0, 255)) << x;
  for (int y : {237, 242}) EXPECT_EQ(at(320, y), px(0, 0, 255)) << y;
  EXPECT_EQ(at(380, 240), px(79, 79, 79));  // 1000 * 256 / 4268 + 320 = 379.98
  EXPECT_EQ(at(381, 240), px(0, 0, 255));
  EXPECT_EQ(at(379, 240), px(0, 0, 255));
}

TEST_F(Stars, ThreeDPictureStarIsZoomedTo21) {
  set_type(2, 0, 1, 0, 1);
  auto pic = png(8, 8, [](int, int) { return px(255, 255, 255); });
  cl::run().image.put(Block::STA, 40, pic.data(), pic.size());
  ras::stars_build();
  ras::starfield_3d().angle = {0.0f, 0.0f, 0.0f};
  ras::starfield_3d().speed = 10.0f;
  ras::stars_3d().push_back({0.0f, 0.0f, 10.0f, 0, 0, 0, 0});
  clear(0xFF0000);
  plat::batch_begin();
  ras::stars_draw_pictures();
  plat::batch_end();
  dump("stars3d_picture");
  // 21 x 21 at (320 - 10, 240 - 10), alpha 255.
  for (int x : {310, 320, 330}) EXPECT_EQ(at(x, 240), px(255, 255, 255)) << x;
  for (int y : {230, 250}) EXPECT_EQ(at(320, y), px(255, 255, 255)) << y;
  for (int x : {308, 332}) EXPECT_EQ(at(x, 240), px(0, 0, 255)) << x;
  for (int y : {228, 252}) EXPECT_EQ(at(320, y), px(0, 0, 255)) << y;
}

// Turning speed 0.6 is a step of 0.006 radians. The step is handed over after
// the frame's pixel draw, so pixel stars turn by 0 in frame 1 and reach 2 pi
// in frame 1049; picture stars are drawn after the hand-over: frame 1048.
TEST_F(Stars, TurningAngleRestartsAtTwoPi) {
  for (int32_t picture : {0, 1}) {
    set_type(2, 0, 5, 0.6f, picture);
    cl::run().settings.star_rot_x = 1;
    ras::stars_build();
    int restart = 0;
    for (int f = 1; f <= 1100 && !restart; ++f) {
      ras::stars_draw();
      if (picture) ras::stars_draw_pictures();
      if (ras::starfield_3d().angle[0] == 0.0f && f > 1) restart = f;
    }
    EXPECT_EQ(ras::starfield_3d().step[0], 0.6f / 100.0f);
    EXPECT_EQ(restart, picture ? 1048 : 1049);
    EXPECT_EQ(ras::starfield_3d().angle[1], 4.6f);  // the y axis is not turned
  }
}

TEST_F(Stars, StarCountIsLimited) {
  for (int32_t type : {0, 2}) {
    set_type(type, 2000000000, 3, 0, 0);
    ras::stars_build();
    EXPECT_EQ(ras::stars_2d().size() + ras::stars_3d().size(), size_t(ras::kStarCountMax));
    set_type(type, -5, 3, 0, 0);
    ras::stars_build();
    EXPECT_EQ(ras::stars_2d().size() + ras::stars_3d().size(), 0u);
  }
  // Every 2D picture star is a blit of one frame: the count is also bounded
  // by the frame area, so that a frame cannot stall.
  const auto pic = png(64, 64, [](int, int) { return px(255, 255, 255); });
  cl::run().image.put(Block::STA, 40, pic.data(), pic.size());
  set_type(0, ras::kStarCountMax, 3, 0, 1);
  ras::stars_build();
  EXPECT_EQ(int64_t(ras::stars_2d().size()), ras::kStarPicturePixelBudget / (64 * 64));
  set_type(0, 1040, 3, 0, 1);  // ordinary counts are untouched
  ras::stars_build();
  EXPECT_EQ(ras::stars_2d().size(), 1040u);
}

// Large frames are drawn: only the pixels a frame blits bound the count.
TEST_F(Stars, LargePictureFramesAreDrawn) {
  struct Case {
    int frame;
    int32_t count;
    size_t stars;
  };
  const Case cases[] = {{257, 50, 50},
                        {512, 40, 40},
                        {512, 1040, size_t(ras::kStarPicturePixelBudget / (512 * 512))}};
  for (const Case& c : cases) {
    const auto pic = png(c.frame, c.frame, [](int, int) { return px(0, 255, 0); });
    ASSERT_LT(pic.size(), 10240u);
    cl::run().image = cl::image::blank();
    cl::run().image.put(Block::STA, 40, pic.data(), pic.size());
    set_type(0, c.count, 1, 0, 1);
    ras::stars_build();
    EXPECT_EQ(ras::star_picture(0).frame_size, c.frame);
    EXPECT_EQ(ras::stars_2d().size(), c.stars) << c.frame << " x " << c.count;
    clear(0);
    ras::stars_draw();
    // Layer 0.5 stars use frame 0: the picture shows around every star.
    const ras::Star2D& st = ras::stars_2d().front();
    EXPECT_EQ(at(int(std::nearbyint(st.x)), int(std::nearbyint(st.y))), px(0, 255, 0));
  }
}

// Overlapping borders leave no rows between them: neither form makes stars
// there (a 2D field of negative height would draw stars at its top row first
// and then walk them off down the screen).
TEST_F(Stars, NoFieldBetweenTheBordersLeavesTheStarfieldOut) {
  for (int32_t border : {241, 300}) {
    for (int32_t type : {0, 2}) {
      cl::run().settings.border_height = border;
      set_type(type, 500, 3, 0.6f, 0);
      ras::stars_build();
      EXPECT_TRUE(ras::stars_2d().empty() && ras::stars_3d().empty()) << border << " " << type;
      clear(0x123456);
      ras::stars_loop_start();
      for (int f = 0; f < 3; ++f) ras::stars_draw();
      for (uint32_t p : plat::back_buffer().px)
        ASSERT_EQ(opaque(p), plat::colour_to_pixel(0x123456));
    }
  }
}

// A border of exactly half the screen gives a 2D field of height 0: every star
// stands on its one row.
TEST_F(Stars, HalfScreenBorderPutsTwoDStarsOnOneRow) {
  cl::run().settings.border_height = 240;
  set_type(0, 500, 3, 0, 0);
  ras::stars_build();
  ASSERT_EQ(ras::stars_2d().size(), 500u);
  clear(0);
  ras::stars_loop_start();
  for (int f = 0; f < 3; ++f) ras::stars_draw();
  int lit = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (opaque(at(x, y)) != plat::colour_to_pixel(0)) {
        ASSERT_EQ(y, 240) << x;
        ++lit;
      }
  EXPECT_GT(lit, 100);
}

}  // namespace
}  // namespace rt
