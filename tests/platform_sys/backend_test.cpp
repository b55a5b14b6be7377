// The table of back ends: which one a run's Options choose, what the run may
// then do, and that the SDL back end's unseen replay gives the frames the
// headless back end renders. Run with SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <type_traits>

#include "image/layout.h"
#include "platform/backend.h"
#include "support/run.h"

using namespace cl;

namespace {

// A back end that leaves a function out cannot be made: every back end in the
// table is instantiated where it is defined, so a missing override fails the build.
struct Partial : plat::Backend {
  plat::Abilities abilities() const override { return {}; }
};
static_assert(std::is_abstract_v<plat::Backend>);
static_assert(std::is_abstract_v<Partial>);

struct Backends : ::testing::Test {
  void TearDown() override { plat::shutdown(); }
};

TEST_F(Backends, TheRunsWishesChooseTheBackEndAndWhatItMayDo) {
  size_t n = 0;
  const plat::detail::BackendEntry* table = plat::detail::backends(n);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(table[0].name, "sdl");
  EXPECT_STREQ(table[1].name, "headless");

  struct Case {
    const char* what;
    plat::Options opt;
    const char* backend;
    plat::Capabilities want;  // virtual clock, input, dialog, final wait, audio, start after exit
  };
  plat::Options offline;
  plat::set_offline(offline);
  plat::Options clock_only;
  clock_only.virtual_clock = true;  // the device wishes stay, the headless back end has none
  plat::Options sparing;            // real time, but no dialog and no device audio
  sparing.setup_dialog = false;
  sparing.device_audio = false;
  const Case cases[] = {
      {"player", plat::Options{}, "sdl", {false, true, true, true, true, true}},
      {"sparing", sparing, "sdl", {false, true, false, true, false, true}},
      {"offline", offline, "headless", {true, false, false, false, false, true}},
      {"clock only", clock_only, "headless", {true, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    plat::Options o = c.opt;
    o.quiet = true;
    plat::init(o);
    EXPECT_STREQ(plat::detail::backend_name(), c.backend) << c.what;
    const plat::Capabilities& got = plat::capabilities();
    EXPECT_EQ(got.virtual_clock, c.want.virtual_clock) << c.what;
    EXPECT_EQ(got.interactive_input, c.want.interactive_input) << c.what;
    EXPECT_EQ(got.setup_dialog, c.want.setup_dialog) << c.what;
    EXPECT_EQ(got.final_wait, c.want.final_wait) << c.what;
    EXPECT_EQ(got.device_audio, c.want.device_audio) << c.what;
    EXPECT_EQ(got.start_after_exit, c.want.start_after_exit) << c.what;
    // Without interactive input the frame never reads the keyboard inside itself.
    if (!got.interactive_input) {
      EXPECT_FALSE(plat::input_due()) << c.what;
    }
    if (!got.device_audio) {
      EXPECT_FALSE(plat::audio_open([](int16_t*, int) {})) << c.what;
    }
    plat::shutdown();
  }
}

// A run on the real clock that starts at a later frame replays the frames
// before it unseen on the virtual clock: the first frame it shows is the one
// a headless render shows there, pixel for pixel.
TEST_F(Backends, SdlReplayShowsTheFrameTheHeadlessRenderShows) {
  image::Image img = image::builtin();
  img.set_i32(image::Block::RGI, 16, 1);  // the time line: its frame rate is read off the clock
  shell::RunOptions o = test::headless_options(0);
  o.platform.display_w = 1024;  // the same desktop for both back ends
  o.platform.display_h = 768;
  o.platform.mute = true;
  const plat::Surface rendered = test::render_last(img, 150, o);
  ASSERT_GT(rendered.w, 0);

  shell::RunOptions live = o;
  live.platform = plat::Options{};  // the player's wishes: the real clock
  live.platform.quiet = true;
  live.platform.has_seed = true;
  live.platform.seed = o.platform.seed;
  live.platform.display_w = 1024;
  live.platform.display_h = 768;
  live.platform.mute = true;
  live.platform.final_wait = false;
  live.start_frame = 150;
  std::string backend;
  std::vector<plat::Surface> shown;
  live.on_frame = [&](int64_t, const plat::Surface& s) {
    backend = plat::detail::backend_name();
    shown.push_back(s);
  };
  live.max_frames = 150;
  shell::run(img, live);
  EXPECT_EQ(backend, "sdl");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].w, rendered.w);
  EXPECT_EQ(shown[0].h, rendered.h);
  EXPECT_TRUE(shown[0].px == rendered.px);
}

}  // namespace
