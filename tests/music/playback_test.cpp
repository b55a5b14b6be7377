// Real playback through the built-in libraries: the modules and SID tunes of
// the test data, pulled the way the WAV writer pulls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "music/mptlib.h"
#include "music/music.h"
#include "platform/platform.h"
#include "shell/player.h"
#include "support/run.h"

namespace fs = std::filesystem;
namespace music = cl::music;
using cl::image::Block;

namespace {

// Plays real module and SID files through the built-in music libraries and judges the sound by its
// samples. Most tests load a file, place it in a blank demo image, call the music toggle once to
// start, pull interleaved stereo samples offline, then toggle again to stop. Loudness is measured
// as a root mean square, so a test can tell music from silence without stored reference audio. One
// test calls the library's entry points directly, and the last one runs the whole player and reads
// back the WAV files it writes. A test skips itself when its tunes are absent.
const char* kMusicDir = "../shared/testdata/music";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// A missing directory gives an empty list, which the tests turn into a skip. Extensions are
// compared exactly, so "A.MOD" does not match ".mod".
std::vector<fs::path> files(const fs::path& dir, std::initializer_list<const char*> exts) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    for (const char* x : exts)
      if (e.path().extension() == x) out.push_back(e.path());
  // Directory order is unspecified. Sorting makes mods.front() the same file on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// Root mean square of a stretch of interleaved samples, as a fraction of full scale.
double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  // The range must not be empty, since the sum is divided by its length. Summing in double keeps
  // the squares from overflowing: a single full-scale sample already squares to about 1.07e9.
  double acc = 0;
  for (size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
  return std::sqrt(acc / double(to - from)) / 32768.0;
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    cl::plat::init(o);
    music::reset();
  }
  void TearDown() override {
    // The library can be given a pointer straight into the image, so music stops before the image
    // content is released.
    music::reset();
    cl::image::free_all_content();
    cl::plat::shutdown();
  }
  // Starts `tune` as music of the given kind, as the start-up call does.
  void start(const std::vector<uint8_t>& tune, int32_t kind) {
    // The toggle starts music on its first call and stops it on the second. The reset makes the
    // call below a first one again, whatever ran before.
    music::reset();
    cl::run().image = cl::image::blank();
    cl::run().settings = cl::Settings{};
    cl::run().settings.sw.music = 1;
    cl::run().settings.screen_mode = 1;
    cl::run().settings.player_kind = kind;
    cl::run().settings.music_size = int32_t(tune.size());
    // An empty tune leaves the blank image's music block untouched, with a stored size of 0.
    if (!tune.empty()) cl::run().image.put(Block::MUS, 16, tune.data(), tune.size());
    music::toggle();
  }
  std::vector<int16_t> pull_seconds(double seconds) {
    int frames = int(seconds * cl::plat::kAudioRate);
    std::vector<int16_t> s(size_t(frames) * 2);
    cl::plat::AudioPull pull = music::offline_pull();
    // Pulls at most 4096 frames at a time. With two samples per frame the write position is 2 *
    // at; 4410 frames come as 4096 and then 314, the second block landing at sample 8192.
    for (int at = 0; at < frames; at += 4096) pull(s.data() + 2 * at, std::min(4096, frames - at));
    return s;
  }
};

}  // namespace

TEST_F(Playback, EveryModulePlaysThroughFmodAndXmr) {
  auto mods = files(kMusicDir, {".mod", ".it", ".s3m", ".xm"});
  if (mods.empty()) GTEST_SKIP() << "no modules in " << kMusicDir;
  for (const fs::path& p : mods) {
    std::vector<uint8_t> tune = read_all(p);
    ASSERT_LE(tune.size(), 524288u) << p;
    // The same file goes through FMOD (0) and then XMR (2).
    for (int32_t kind : {0, 2}) {
      start(tune, kind);
      EXPECT_TRUE(music::running()) << p;
      std::vector<int16_t> s = pull_seconds(4);
      EXPECT_GT(rms(s, 0, s.size()), 0.005) << p << " kind " << kind;
      music::toggle();
      EXPECT_FALSE(music::running());
      // Stopped: silence.
      s = pull_seconds(0.1);
      // Exactly 0.0 is a fair demand here: the sum of squares is zero only if every sample is
      // zero.
      EXPECT_EQ(rms(s, 0, s.size()), 0.0) << p;
    }
  }
}

TEST_F(Playback, ModuleLoopsPastItsEnd) {
  auto mods = files(kMusicDir, {".mod", ".it", ".s3m", ".xm"});
  if (mods.empty()) GTEST_SKIP() << "no modules in " << kMusicDir;
  // The shortest module, so that its end comes soon.
  double shortest = 1e9;
  std::vector<uint8_t> tune;
  for (const fs::path& p : mods) {
    std::vector<uint8_t> b = read_all(p);
    ASSERT_TRUE(music::mpt::load()) << music::mpt::error();
    openmpt_module* m = music::mpt::openmpt_module_create_from_memory2(
        b.data(), b.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << p;
    double d = music::mpt::openmpt_module_get_duration_seconds(m);
    music::mpt::openmpt_module_destroy(m);
    // Keeps a copy of the bytes along with the duration, because b goes away with each pass. On a
    // tie the earlier file stays.
    if (d < shortest) {
      shortest = d;
      tune = b;
    }
  }
  start(tune, 0);
  std::vector<int16_t> s = pull_seconds(shortest + 6);
  size_t end = size_t(shortest * cl::plat::kAudioRate) * 2;
  // Measures from one second after the end, so a fading last note cannot pass for a loop. Of the
  // six extra seconds, about five remain to be measured.
  EXPECT_GT(rms(s, end + 2 * 44100, s.size()), 0.005) << "silent after the module's end";
  music::toggle();
}

// The built-in FMOD's master volume scales every sample to nearest, halves to
// even: half volume of -3 is -2, of 3 is 2 (truncation would give -1 and 1).
TEST_F(Playback, MasterVolumeRoundsHalvesToEven) {
  auto mods = files(kMusicDir, {".mod"});
  if (mods.empty()) GTEST_SKIP() << "no modules in " << kMusicDir;
  std::vector<uint8_t> tune = read_all(mods.front());
  auto lib = music::builtin_library(music::Kind::FMOD);
  auto init = reinterpret_cast<music::FSOUND_Init_fn>(lib->lookup("_FSOUND_Init@12"));
  auto close = reinterpret_cast<music::FSOUND_Close_fn>(lib->lookup("_FSOUND_Close@0"));
  auto load = reinterpret_cast<music::FMUSIC_LoadSongEx_fn>(lib->lookup("_FMUSIC_LoadSongEx@24"));
  auto play = reinterpret_cast<music::FMUSIC_PlaySong_fn>(lib->lookup("_FMUSIC_PlaySong@4"));
  auto volume =
      reinterpret_cast<music::FMUSIC_SetMasterVolume_fn>(lib->lookup("_FMUSIC_SetMasterVolume@8"));
  std::vector<int16_t> at[2];
  // Renders the same two seconds twice, at full volume (256) and at half (128). Closing and
  // initialising again between the passes starts the song from its beginning, so sample k of one
  // take matches sample k of the other.
  for (int i = 0; i < 2; ++i) {
    init(44100, 32, 0);
    void* song = load(reinterpret_cast<const char*>(tune.data()), 0, int32_t(tune.size()),
                      music::kLoadMemory | music::kLoopNormal, nullptr, 0);
    ASSERT_NE(song, nullptr);
    play(song);
    volume(song, i == 0 ? 256 : 128);
    at[i] = pull_seconds(2);
    close();
  }
  int odd = 0;
  for (size_t k = 0; k < at[0].size(); ++k) {
    // Comparing with != 0 counts negative odd samples too, since -3 % 2 is -1 in C++.
    odd += at[0][k] % 2 != 0;
    // The division is done in double so that the half survives until nearbyint, which under the
    // default rounding mode picks the even neighbour: 5 gives 2.5 and then 2, while 7 gives 3.5
    // and then 4.
    ASSERT_EQ(at[1][k], int16_t(std::nearbyint(at[0][k] / 2.0))) << k << ": " << at[0][k];
  }
  EXPECT_GT(odd, 100);  // the halves were really there
}

TEST_F(Playback, SidTunesPlay) {
  auto tunes = files(std::string(kMusicDir) + "/sid", {".sid"});
  if (tunes.empty()) GTEST_SKIP() << "no SID tunes";
  for (const fs::path& p : tunes) {
    start(read_all(p), 3);
    EXPECT_TRUE(music::running()) << p;
    std::vector<int16_t> s = pull_seconds(3);
    EXPECT_GT(rms(s, 0, s.size()), 0.01) << p;
    music::toggle();
  }
}

// A SID tune plays the same samples every time it starts, as modules do (renders and
// exports of the same demo must agree).
TEST_F(Playback, SidTunesAreRepeatable) {
  auto tunes = files(std::string(kMusicDir) + "/sid", {".sid"});
  if (tunes.empty()) GTEST_SKIP() << "no SID tunes";
  for (const fs::path& p : tunes) {
    std::vector<int16_t> takes[3];
    // Each take goes through a full reset and start, so state left by an earlier take would show
    // up as a difference.
    for (auto& t : takes) {
      start(read_all(p), 3);
      t = pull_seconds(1);
      music::toggle();
    }
    EXPECT_EQ(takes[0], takes[1]) << p;
    EXPECT_EQ(takes[1], takes[2]) << p;
  }
}

TEST_F(Playback, UnreadableMusicIsSilent) {
  std::vector<uint8_t> junk(5000);
  // A fixed byte pattern, 7, 138, 13 and so on modulo 256, keeps the junk the same on each run.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
  for (int32_t kind : {0, 1, 2, 3, 0}) {
    start(junk, kind);
    std::vector<int16_t> s = pull_seconds(0.5);
    EXPECT_EQ(rms(s, 0, s.size()), 0.0) << kind;
    music::toggle();
  }
  start({}, 0);  // stored size 0
  // A tenth of a second is 4410 frames, hence 8820 samples.
  EXPECT_EQ(rms(pull_seconds(0.1), 0, 8820), 0.0);
  music::toggle();
}

// `render --audio`: frames x 44100 / cap stereo frames of the tune, the same every time.
TEST(RenderAudio, WritesTheMusicOfTheRenderedFrames) {
  auto mods = files(kMusicDir, {".mod"});
  if (mods.empty()) GTEST_SKIP() << "no modules in " << kMusicDir;
  std::vector<uint8_t> tune = read_all(mods.front());
  cl::image::Image img = cl::image::blank();
  // The player is run from the image itself here, so the switch, kind and size are written into
  // its blocks instead of into the run settings.
  img.set_i32(Block::DAT, 32, 1);  // music on
  img.set_i32(Block::MUS, 8, 0);
  img.set_i32(Block::MUS, 12, int32_t(tune.size()));
  img.put(Block::MUS, 16, tune.data(), tune.size());
  img.set_i32(Block::SCR, 28, 27);
  std::string out[2];
  for (int i = 0; i < 2; ++i) {
    cl::shell::RunOptions o = cl::test::headless_options(150);
    out[i] = (fs::temp_directory_path() / ("cl_music_" + std::to_string(i) + ".wav")).string();
    o.audio_wav = out[i];
    ASSERT_EQ(cl::shell::run(img, o), 0);
  }
  std::vector<uint8_t> a = read_all(out[0]), b = read_all(out[1]);
  const size_t frames = 150 * 44100 / 60;  // the cap is 60 without scrollers
  // 150 frames at 60 a second last 2.5 seconds: 110250 stereo frames of 4 bytes, plus the 44-byte
  // WAV header, make 441044 bytes.
  ASSERT_EQ(a.size(), 44 + frames * 4);
  EXPECT_EQ(a, b);
  std::vector<int16_t> s((a.size() - 44) / 2);
  std::memcpy(s.data(), a.data() + 44, s.size() * 2);
  EXPECT_GT(rms(s, 0, s.size()), 0.005);
  // Differing files stay in the temporary directory, where they can be compared.
  if (a == b)
    for (const std::string& f : out) fs::remove(f);
}
