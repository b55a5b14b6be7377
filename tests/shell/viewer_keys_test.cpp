// The viewer's keys and exact seeking, driven headless by injected keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "author/author.h"
#include "image/run.h"
#include "music/music.h"
#include "support/run.h"

namespace fs = std::filesystem;
using cl::image::Block;

namespace {

constexpr int kVkSpace = 0x20, kVkPageDown = 0x22, kVkHome = 0x24, kVkLeft = 0x25, kVkRight = 0x27,
              kVkF12 = 0x7B, kVkPeriod = 0xBE;

// Presses `vk` for one pass of the loop (down now, up at the next frame).
struct KeyPresser {
  int held = 0;
  void press(int vk) {
    release();
    cl::plat::inject_key(vk, true);
    held = vk;
  }
  void release() {
    if (held) cl::plat::inject_key(held, false);
    held = 0;
  }
};

bool same(const cl::plat::Surface& a, const cl::plat::Surface& b) {
  return a.w == b.w && a.h == b.h && a.px == b.px;
}

// The built-in demo, seeded and not (the clock then seeds the random numbers).
class Seek : public ::testing::TestWithParam<bool> {};

// Frames shown after a seek (a start frame, the arrow keys, Page Down, Home)
// are those render gives for the same numbers, and the music stands at the
// sample a render of that many frames would have reached.
TEST_P(Seek, ShowsTheFramesRenderShows) {
  const cl::image::Image img = cl::image::builtin();
  cl::shell::RunOptions o = cl::test::headless_options(0);
  o.platform.has_seed = GetParam();
  const std::vector<int64_t> wanted = {1, 20, 40, 340, 501, 3001};
  const auto rendered = cl::test::render_frames(img, 3001, wanted, o);
  ASSERT_EQ(rendered.size(), wanted.size());
  std::map<int64_t, cl::plat::Surface> render;
  for (size_t i = 0; i < wanted.size(); ++i) render[wanted[i]] = rendered[i];
  const int64_t cap = cl::run().settings.frame_rate_cap;
  ASSERT_EQ(cap, 100);  // the built-in demo has scrollers

  // Started at frame 340: the first frame shown is 340.
  o.start_frame = 340;
  auto first = cl::test::render_frames(img, 340, {}, o);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(same(first[0], render[340]));

  // Keys: Right at frame 1 (+5 s), Left at 501 (back to 1), Page Down at 1 (+30 s).
  o.start_frame = 0;
  o.max_frames = 100000;
  KeyPresser keys;
  std::vector<int64_t> shown;
  std::vector<std::pair<int64_t, int64_t>> music;  // frame shown, music position then
  const int script[] = {kVkRight, kVkLeft, kVkPageDown};
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    keys.release();
    if (render.count(f) && !same(s, render[f])) ADD_FAILURE() << "frame " << f << " differs";
    music.emplace_back(f, cl::music::position());
    if (shown.size() < 3) keys.press(script[shown.size()]);
    shown.push_back(f);
  };
  o.on_pass = [&](int64_t, bool) { return shown.size() < 4; };
  cl::shell::run(img, o);
  keys.release();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], 1);
  EXPECT_EQ(shown[1], 1 + 5 * cap);
  EXPECT_EQ(shown[2], 1);
  EXPECT_EQ(shown[3], 1 + 30 * cap);
  for (const auto& [f, pos] : music)
    if (f > 1) {
      EXPECT_EQ(pos, f * cl::plat::kAudioRate / cap) << f;
    }

  // Home goes back to the start: frame 1 again, as rendered.
  shown.clear();
  int step = 0;
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    keys.release();
    shown.push_back(f);
    if (render.count(f) && !same(s, render[f])) ADD_FAILURE() << "frame " << f << " differs";
    if (f == 20 && step++ == 0) keys.press(kVkHome);
  };
  o.on_pass = [&](int64_t f, bool) { return !(step > 0 && f == 40); };
  cl::shell::run(img, o);
  keys.release();
  ASSERT_GE(shown.size(), 21u);
  EXPECT_EQ(shown[19], 20);
  EXPECT_EQ(shown[20], 1);
  EXPECT_EQ(shown.back(), 40);
}

INSTANTIATE_TEST_SUITE_P(Seeded, Seek, ::testing::Values(true, false));

uint64_t frame_hash(const cl::plat::Surface& s) {
  uint64_t h = 1469598103934665603ull ^ uint64_t(s.w) ^ (uint64_t(s.h) << 32);
  for (uint32_t p : s.px) h = (h ^ (p | 0xFF000000u)) * 1099511628211ull;
  return h;
}

// The demo of each effect family and the built-in one: frames reached by a
// seek (a fresh start at a frame; Right and Page Down forward, Left back, with
// frames played on after each landing) are the frames render draws, pixel
// for pixel. The replayed frames draw nothing into the back buffer, so any
// state an effect keeps in pixels or counts while drawing shows up here.
// The raster example also with waves whose sprites keep texels from frame to
// frame (columns that leave rows unwritten, a row wave past what the stretch
// hides, standing still or moving slowly); the text example also with fonts
// inked to their cells' edges and short scroller texts holding characters no
// font has (their cells keep what the strip held), so that the strips show
// pixels painted frames before.
struct SeekCase {
  const char* name;
  const char* example;  // examples/<example>, or nullptr: the built-in demo
  int32_t column_amplitude = 0, row_amplitude = 0, row_step = 0;  // raster bars, when set
  const char* scroller_text = nullptr;  // both scrollers', with solid 16 and 32 px fonts
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekDemo : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekDemo, LandsOnRendersFrames) {
  const SeekCase& c = GetParam();
  const std::string which = c.name;
  cl::image::Image img = cl::image::builtin();
  if (c.example) {
    const std::string manifest = std::string("examples/") + c.example + "/demo.toml";
    if (!fs::exists(manifest)) GTEST_SKIP() << "run from the project root";
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(cl::author::build_image(manifest, bytes, err)) << err;
    std::string why;
    ASSERT_TRUE(cl::image::locate(bytes, img, why)) << why;
  }
  if (c.column_amplitude != 0) {
    img.set_i32(Block::COP, 32, c.column_amplitude);
    img.set_i32(Block::COP, 40, c.row_amplitude);
    img.set_i32(Block::COP, 44, c.row_step);
  }
  if (c.scroller_text) {
    img.set_text(Block::TXT, 5128, 5120, c.scroller_text);
    img.set_text(Block::TXT, 10248, 5120, c.scroller_text);
    for (const auto& [block, s] : {std::pair{Block::F16, 16}, std::pair{Block::F32, 32}}) {
      cl::plat::Surface font(320, 6 * s, cl::plat::pack_rgb(230, 200, 40));
      std::vector<uint8_t> png;
      ASSERT_TRUE(cl::plat::encode_png(font, png));
      img.put(block, 8, png.data(), png.size());
    }
  }
  cl::shell::RunOptions o = cl::test::headless_options(0);
  // [f]: frame f as render draws it, for the frames the seeks below show (else 0).
  std::vector<uint64_t> rendered(1, 0);
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    const int64_t c = cl::run().settings.frame_rate_cap;
    bool shown = f <= 99 || (f - 1) % (5 * c) <= 2;
    for (int64_t landing : {10 + 5 * c, 19 + 10 * c, 28 + 5 * c, 46 + 30 * c})
      shown = shown || (f >= landing && f < landing + 10);
    rendered.push_back(shown ? frame_hash(s) : 0);
  };
  // Long enough for Page Down from frame 1 at the largest cap the demos have.
  o.max_frames = 3200;
  cl::shell::run(img, o);
  const int64_t cap = cl::run().settings.frame_rate_cap;
  ASSERT_LE(46 + 30 * cap + 10, int64_t(rendered.size()) - 1);
  auto expect_rendered = [&](int64_t f, const cl::plat::Surface& s) {
    ASSERT_LT(f, int64_t(rendered.size()));
    ASSERT_NE(rendered[size_t(f)], 0u) << which << ": frame " << f << " was not kept";
    if (frame_hash(s) != rendered[size_t(f)])
      ADD_FAILURE() << which << ": frame " << f << " differs from render's";
  };

  // Fresh starts at a frame, the next ones played on from there.
  for (int64_t start : {int64_t(2), int64_t(97), 5 * cap + 1, 30 * cap + 1}) {
    o.start_frame = start;
    o.max_frames = 0;
    o.play_frames = 3;
    std::vector<int64_t> shown;
    o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
      shown.push_back(f);
      expect_rendered(f, s);
    };
    cl::shell::run(img, o);
    EXPECT_EQ(shown, (std::vector<int64_t>{start, start + 1, start + 2})) << which;
  }

  // Keys, each pressed at the 10th frame shown since the last landing:
  // forward twice, back twice, then Page Down.
  o.start_frame = 0;
  o.play_frames = 0;
  o.max_frames = 100000;
  KeyPresser keys;
  const int script[] = {kVkRight, kVkRight, kVkLeft, kVkLeft, kVkPageDown};
  std::vector<int64_t> landed;
  int64_t last = 0, since = 0;
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    keys.release();
    expect_rendered(f, s);
    if (f != last + 1) landed.push_back(f), since = 0;
    last = f;
    if (++since == 10 && landed.size() < std::size(script)) keys.press(script[landed.size()]);
  };
  o.on_pass = [&](int64_t, bool) { return landed.size() < std::size(script) || since < 10; };
  cl::shell::run(img, o);
  keys.release();
  // Each key at the 10th frame shown: 9 frames on from the last landing.
  EXPECT_EQ(landed,
            (std::vector<int64_t>{10 + 5 * cap, 19 + 10 * cap, 28 + 5 * cap, 37, 46 + 30 * cap}))
      << which;
}

INSTANTIATE_TEST_SUITE_P(
    Demos, SeekDemo,
    ::testing::Values(SeekCase{"builtin", nullptr}, SeekCase{"text", "text"},
                      SeekCase{"raster", "raster"}, SeekCase{"pictures", "pictures"},
                      SeekCase{"three_d", "3d"}, SeekCase{"music", "music"},
                      SeekCase{"raster_rows_kept", "raster", 300, -60, 0},
                      SeekCase{"raster_slow_wave", "raster", 250, 29, 1},
                      SeekCase{"text_unknown_characters", "text", 0, 0, 0, "GO\x01 ON\x02"}),
    [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

// A seek over frames of 3D star pictures (the raster example's field over the
// pictures example's logo), their work charged at most in the unseen frames
// when the budget surely takes it (300 stars); that over-estimate leaving no
// room for the logo drawn after them, so that the seek is made again exactly
// (26214 stars: 512 pixels of work left); each picture charged when the bound
// does not fit (30000): the frame shown is render's, with the same warnings.
TEST(SeekStarPictures, LandOnRendersFrameWithItsWarnings) {
  cl::image::Image stars, img;
  for (auto [name, out] : {std::pair{"raster", &stars}, std::pair{"pictures", &img}}) {
    const std::string manifest = std::string("examples/") + name + "/demo.toml";
    if (!fs::exists(manifest)) GTEST_SKIP() << "run from the project root";
    std::vector<uint8_t> bytes;
    std::string err, why;
    ASSERT_TRUE(cl::author::build_image(manifest, bytes, err)) << err;
    ASSERT_TRUE(cl::image::locate(bytes, *out, why)) << why;
  }
  img.put(Block::STA, 0, stars.block(Block::STA), img.block_size(Block::STA));
  img.set_i32(Block::DAT, 8, 1);  // the starfield on
  for (int32_t count : {300, 26214, 30000}) {
    img.set_i32(Block::STA, 8, count);
    std::vector<std::string> said;
    auto old =
        cl::plat::set_warning_sink([&](const cl::plat::Warning& w) { said.push_back(w.text); });
    constexpr int64_t kFrame = 150;  // the logo shows from second 2
    const cl::plat::Surface rendered = cl::test::render_last(img, kFrame);
    const std::vector<std::string> render_said = said;
    said.clear();
    cl::shell::RunOptions o = cl::test::headless_options(0);
    o.start_frame = kFrame;
    o.play_frames = 1;
    std::vector<int64_t> shown;
    o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
      shown.push_back(f);
      EXPECT_TRUE(same(s, rendered)) << count << " stars: frame " << f << " differs from render's";
    };
    cl::shell::run(img, o);
    cl::plat::set_warning_sink(old);
    EXPECT_EQ(shown, std::vector<int64_t>{kFrame}) << count;
    EXPECT_EQ(said, render_said) << count;
  }
}

// Work cut by the 3D budget in frames a seek replays only (bouncing bobs too
// many and too large for it, stopped by the timeline before the frame shown)
// is told as render tells it: the over-estimated charges of the unseen frames
// cannot decide the cut, so the seek is made again exactly.
TEST(SeekBudget, TellsOfWorkCutInTheFramesReplayed) {
  if (!fs::exists("examples/3d/demo.toml")) GTEST_SKIP() << "run from the project root";
  std::vector<uint8_t> bytes;
  std::string err, why;
  ASSERT_TRUE(cl::author::build_image("examples/3d/demo.toml", bytes, err)) << err;
  cl::image::Image img;
  ASSERT_TRUE(cl::image::locate(bytes, img, why)) << why;
  img.set_i32(Block::FBB, 8, 400);    // bobs
  img.set_i32(Block::FBB, 12, 1000);  // percent of the 32-pixel picture
  img.set_i32(Block::RGI, 124, 1);    // timeline.bouncing_bobs_start
  img.set_i32(Block::RGI, 128, 2);    // timeline.bouncing_bobs_stop
  std::vector<std::string> said;
  auto old =
      cl::plat::set_warning_sink([&](const cl::plat::Warning& w) { said.push_back(w.text); });
  constexpr int64_t kFrame = 400;
  const cl::plat::Surface rendered = cl::test::render_last(img, kFrame);
  const std::vector<std::string> render_said = said;
  said.clear();
  cl::shell::RunOptions o = cl::test::headless_options(0);
  o.start_frame = kFrame;
  o.play_frames = 1;
  int shown = 0;
  o.on_frame = [&](int64_t, const cl::plat::Surface& s) {
    ++shown;
    EXPECT_TRUE(same(s, rendered));
  };
  cl::shell::run(img, o);
  cl::plat::set_warning_sink(old);
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(std::any_of(render_said.begin(), render_said.end(), [](const std::string& t) {
    return t.find("bouncing bobs: the frame's work budget") != std::string::npos;
  })) << "the bobs must pass the budget for this test";
  // (A seek tells the build's warnings again.)
  EXPECT_EQ(std::set<std::string>(said.begin(), said.end()),
            std::set<std::string>(render_said.begin(), render_said.end()));
}

// Space holds the frame counter and the music; '.' steps one frame and moves
// the music on by that frame's samples; Space again goes on.
TEST(Pause, HoldsFramesAndMusicAndStepsOneFrame) {
  const cl::image::Image img = cl::image::builtin();
  cl::shell::RunOptions o = cl::test::headless_options(0);
  o.max_frames = 100;
  KeyPresser keys;
  int64_t last_frame = 0, passes_paused = 0;
  std::vector<int64_t> frames_seen;
  int64_t pos_at_pause = -1, pos_after_step = -1, frame_at_pause = -1;
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) { frames_seen.push_back(f); };
  o.on_pass = [&](int64_t f, bool paused) {
    keys.release();
    if (f == 30 && !paused && passes_paused == 0) {
      keys.press(kVkSpace);
    }
    if (paused) {
      ++passes_paused;
      if (passes_paused == 1) {
        frame_at_pause = f;
        pos_at_pause = cl::music::position();
      }
      EXPECT_EQ(f, passes_paused < 50 ? frame_at_pause : frame_at_pause + 1);
      if (passes_paused < 50) {
        EXPECT_EQ(cl::music::position(), pos_at_pause);
      }
      if (passes_paused == 49) keys.press(kVkPeriod);
      if (passes_paused == 60) {
        pos_after_step = cl::music::position();
        keys.press(kVkSpace);
      }
    }
    last_frame = f;
    return true;
  };
  cl::shell::run(img, o);
  keys.release();
  EXPECT_EQ(frame_at_pause, 30);
  EXPECT_EQ(passes_paused, 60);
  EXPECT_EQ(last_frame, 100);
  const int64_t cap = cl::run().settings.frame_rate_cap;
  EXPECT_EQ(pos_after_step - pos_at_pause,
            31 * cl::plat::kAudioRate / cap - 30 * cl::plat::kAudioRate / cap);
  // Every frame once, in order: the paused passes drew nothing.
  ASSERT_EQ(frames_seen.size(), 100u);
  for (size_t i = 0; i < frames_seen.size(); ++i) EXPECT_EQ(frames_seen[i], int64_t(i) + 1);
}

// Home while paused goes back to the start and shows frame 1 (as Left shows the
// frame it lands on), still paused.
TEST(Pause, HomeWhilePausedShowsFrameOne) {
  const cl::image::Image img = cl::image::builtin();
  const cl::plat::Surface frame1 = cl::test::render_last(img, 1);
  cl::shell::RunOptions o = cl::test::headless_options(100);
  KeyPresser keys;
  int passes_paused = 0;
  std::vector<int64_t> shown;
  cl::plat::Surface after_home;
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    shown.push_back(f);
    if (passes_paused > 0) after_home = s;
  };
  o.on_pass = [&](int64_t f, bool paused) {
    keys.release();
    if (f == 30 && !paused && passes_paused == 0) keys.press(kVkSpace);
    if (paused && ++passes_paused == 3) keys.press(kVkHome);
    return passes_paused < 10;
  };
  cl::shell::run(img, o);
  keys.release();
  ASSERT_EQ(shown.size(), 31u);
  EXPECT_EQ(shown.back(), 1);
  EXPECT_TRUE(after_home.px == frame1.px);
}

// F12 writes the frame as rendered into the current folder, named after the
// demo title and the frame; an existing file is never replaced.
TEST(Screenshot, IsTheRenderedFrameAndNeverOverwrites) {
  const fs::path dir =
      fs::temp_directory_path() / ("copperline-shot-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  cl::image::Image img = cl::image::builtin();
  img.set_text(Block::SCR, 36, 20, "My demo/2");
  std::ofstream(dir / "My_demo_2-000050.png") << "keep me";
  const cl::plat::Surface frame50 = cl::test::render_last(img, 50);
  cl::shell::RunOptions o = cl::test::headless_options(52);
  KeyPresser keys;
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
    keys.release();
    if (f == 50) keys.press(kVkF12);
  };
  testing::internal::CaptureStderr();
  cl::shell::run(img, o);
  const std::string err = testing::internal::GetCapturedStderr();
  keys.release();
  fs::current_path(old);
  EXPECT_NE(err.find("My_demo_2-000050-1.png"), std::string::npos) << err;
  std::ifstream keep(dir / "My_demo_2-000050.png");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keep)), {}), "keep me");
  std::ifstream f(dir / "My_demo_2-000050-1.png", std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(f)), {});
  cl::plat::Surface shot;
  ASSERT_TRUE(cl::plat::decode_picture(png.data(), png.size(), shot));
  ASSERT_EQ(shot.w, frame50.w);
  ASSERT_EQ(shot.h, frame50.h);
  for (size_t i = 0; i < shot.px.size(); ++i)
    ASSERT_EQ(shot.px[i] | 0xFF000000u, frame50.px[i] | 0xFF000000u) << i;
  fs::remove_all(dir);
}

}  // namespace
