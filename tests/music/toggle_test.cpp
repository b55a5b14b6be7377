// The music toggle's order of calls, with a fake player library that logs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "music/music.h"
#include "music/pe_builder.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace music = cl::music;
using cl::image::Block;

namespace {

// Checks which library calls the music toggle makes, and in what order, by giving it a fake
// library. The fake hands out plain functions by export name; each adds a line to a shared log,
// and those that receive music data also keep its address. The fixture installs the fake and
// resets this shared state, then a test changes settings or results and toggles twice, once for
// start-up and once for shutdown, comparing the two halves of the log. The final test leaves the
// toggle aside and checks the report on a demo's own library image, using small PE files built on
// the spot.
std::vector<std::string> g_log;
// An invented handle that is compared but never dereferenced.
void* const kSong = reinterpret_cast<void*>(0x5150);
// Set to nullptr to make loading fail; fresh() puts the handle back.
void* g_load_result = kSong;
// Zero lets the SID start go on; a nonzero value means the library refused.
int32_t g_sid_init_result = 0;
const void* g_data = nullptr;  // what the library got as music data
// The -1 here and the 99 below are values the tests do not expect from a real call, so a call that
// was never made is visible.
int32_t g_size = -1;
uintptr_t g_window = 99;

// A wrong handle appears in the log as "?", which makes the comparison fail.
std::string song(void* s) { return s == kSong ? "song" : "?"; }

int32_t fsound_init(int32_t rate, int32_t ch, uint32_t flags) {
  g_log.push_back("FSOUND_Init(" + std::to_string(rate) + "," + std::to_string(ch) + "," +
                  std::to_string(flags) + ")");
  return 1;
}
void fsound_close() { g_log.push_back("FSOUND_Close"); }
// The data address varies between runs, so it is kept aside for separate checks instead of being
// logged. For the sample list only its presence is logged, as 0 or 1.
void* load_song(const char* data, int32_t off, int32_t len, uint32_t mode, const int32_t* sl,
                int32_t sn) {
  g_data = data;
  g_size = len;
  g_log.push_back("FMUSIC_LoadSongEx(" + std::to_string(off) + "," + std::to_string(mode) + "," +
                  std::to_string(sl != nullptr) + "," + std::to_string(sn) + ")");
  return g_load_result;
}
int32_t play_song(void* s) {
  g_log.push_back("FMUSIC_PlaySong(" + song(s) + ")");
  return 1;
}
int32_t set_volume(void* s, int32_t v) {
  g_log.push_back("FMUSIC_SetMasterVolume(" + song(s) + "," + std::to_string(v) + ")");
  return 1;
}
int32_t free_song(void* s) {
  g_log.push_back("FMUSIC_FreeSong(" + song(s) + ")");
  return 1;
}
int32_t xmr_init(const void* d, int32_t n) {
  g_data = d;
  g_size = n;
  g_log.push_back("XMR_Init");
  return 1;
}
int32_t xmr_play() {
  g_log.push_back("XMR_Play");
  return 1;
}
int32_t xmr_stop() {
  g_log.push_back("XMR_Stop");
  return 1;
}
int32_t sid_init(uintptr_t w) {
  g_window = w;
  g_log.push_back("SID_Init");
  return g_sid_init_result;
}
int32_t sid_play(const void* d, int32_t n) {
  g_data = d;
  g_size = n;
  g_log.push_back("SID_PlayEx");
  return 1;
}
int32_t sid_stop() {
  g_log.push_back("SID_Stop");
  return 1;
}
// V2 receives no length, so g_size keeps its earlier value for this kind.
void v2_play(const void* d) {
  g_data = d;
  g_log.push_back("LIBV2_Play");
}
void v2_stop() { g_log.push_back("LIBV2_Stop"); }

// Read at each lookup, so a test can fill it after fresh() and before the first toggle.
std::set<std::string> g_missing;  // names the fake library does not export

class FakeLibrary : public music::Library {
 public:
  // Construction logs "map" and destruction logs "free", so the log also shows when the toggle
  // acquires and releases the library, relative to the calls made through it.
  explicit FakeLibrary(music::Kind k) {
    g_log.push_back(std::string("map ") + music::kind_name(k));
  }
  ~FakeLibrary() override { g_log.push_back("free"); }
  music::Entry lookup(const char* name) override {
    if (g_missing.count(name)) return nullptr;
    struct Row {
      const char* name;
      music::Entry fn;
    };
    // Every function is stored under one common pointer type, so the caller has to cast back to
    // the true signature before calling. The FMOD names carry the 32-bit stdcall decoration, where
    // the number is the argument size in bytes: three arguments of four bytes give @12.
    static const Row rows[] = {
        {"_FSOUND_Init@12", reinterpret_cast<music::Entry>(&fsound_init)},
        {"_FSOUND_Close@0", reinterpret_cast<music::Entry>(&fsound_close)},
        {"_FMUSIC_SetMasterVolume@8", reinterpret_cast<music::Entry>(&set_volume)},
        {"_FMUSIC_FreeSong@4", reinterpret_cast<music::Entry>(&free_song)},
        {"_FMUSIC_LoadSongEx@24", reinterpret_cast<music::Entry>(&load_song)},
        {"_FMUSIC_PlaySong@4", reinterpret_cast<music::Entry>(&play_song)},
        {"XMR_Init", reinterpret_cast<music::Entry>(&xmr_init)},
        {"XMR_Play", reinterpret_cast<music::Entry>(&xmr_play)},
        {"XMR_Stop", reinterpret_cast<music::Entry>(&xmr_stop)},
        {"SID_Init", reinterpret_cast<music::Entry>(&sid_init)},
        {"SID_PlayEx", reinterpret_cast<music::Entry>(&sid_play)},
        {"SID_Stop", reinterpret_cast<music::Entry>(&sid_stop)},
        {"LIBV2_Play", reinterpret_cast<music::Entry>(&v2_play)},
        {"LIBV2_Stop", reinterpret_cast<music::Entry>(&v2_stop)},
    };
    // Compares the text, not the pointers, and the decoration must match too. An unknown name
    // yields nullptr, just like one listed in g_missing.
    for (const Row& r : rows)
      if (std::string(r.name) == name) return r.fn;
    return nullptr;
  }
};

using Log = std::vector<std::string>;

class Toggle : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    cl::plat::init(o);
    fresh();
  }
  void TearDown() override {
    // Resetting comes first, so that a library still held is let go while the log and image exist.
    // The factory outlives the fixture object, so it is cleared for whatever test runs next.
    music::reset();
    music::set_library_factory(nullptr);
    cl::image::free_all_content();
    cl::plat::shutdown();
  }
  // Forgets every music state and sets up kind-0 music of 1000 plain bytes.
  void fresh() {
    // Must come before the log is cleared: dropping a library that is still held adds a "free"
    // line, which would otherwise leak into the next case.
    music::reset();
    cl::image::free_all_content();
    cl::run().image = cl::image::blank();
    cl::run().settings = cl::Settings{};
    cl::run().settings.sw.music = 1;
    cl::run().settings.screen_mode = 1;
    g_log.clear();
    g_missing.clear();
    g_load_result = kSong;
    g_sid_init_result = 0;
    g_data = nullptr;
    g_size = -1;
    g_window = 99;
    // Installed anew on each call, because a test may have put in a factory of its own.
    music::set_library_factory([](music::Kind k) { return std::make_unique<FakeLibrary>(k); });
    put_music(std::vector<uint8_t>(1000, 0x42));
  }
  // Also stores the matching size. A test that wants a different stored size has to set it
  // afterwards.
  void put_music(const std::vector<uint8_t>& bytes) {
    cl::run().image.put(Block::MUS, 16, bytes.data(), bytes.size());
    cl::run().settings.music_size = int32_t(bytes.size());
  }
  // The log of the start-up call, then of the shutdown call.
  std::pair<Log, Log> run_toggle() {
    // The log is not cleared before this call, so it should be empty already, as fresh() leaves
    // it. Clearing between the two calls is what separates start-up from shutdown.
    music::toggle();
    Log start = g_log;
    g_log.clear();
    music::toggle();
    return {start, g_log};
  }
};

}  // namespace

TEST_F(Toggle, EachKindCallsItsEntryPointsInOrder) {
  const Log fmod_start = {"map FMOD", "FSOUND_Init(44100,32,0)", "FMUSIC_LoadSongEx(0,32770,0,0)",
                          "FMUSIC_PlaySong(song)", "FMUSIC_SetMasterVolume(song,256)"};
  const Log fmod_stop = {"FMUSIC_FreeSong(song)", "FSOUND_Close", "free"};
  struct Case {
    int32_t kind;
    Log start, stop;
  } cases[] = {
      {0, fmod_start, fmod_stop},
      {5, fmod_start, fmod_stop},  // any other value is FMOD
      {-7, fmod_start, fmod_stop},
      {1, {"map V2", "LIBV2_Play"}, {"LIBV2_Stop", "free"}},
      {2, {"map XMR", "XMR_Init", "XMR_Play"}, {"XMR_Stop", "free"}},
      {3, {"map SID", "SID_Init", "SID_PlayEx"}, {"SID_Stop", "free"}},
  };
  for (const Case& c : cases) {
    // Each case needs its own fresh state, since the toggle has used up its start and its stop
    // after two calls.
    fresh();
    cl::run().settings.player_kind = c.kind;
    auto [start, stop] = run_toggle();
    EXPECT_EQ(start, c.start) << "kind " << c.kind;
    EXPECT_EQ(stop, c.stop) << "kind " << c.kind;
    // Plain data: the music area itself with the stored size.
    EXPECT_EQ(g_data, cl::run().image.area(Block::MUS, 16)) << "kind " << c.kind;
    // V2 takes no length, so there is no size to compare for kind 1.
    if (c.kind != 1) {
      EXPECT_EQ(g_size, 1000) << "kind " << c.kind;
    }
    EXPECT_FALSE(music::running());
    // A third call (there is none in the player) would start nothing.
    g_log.clear();
    music::toggle();
    EXPECT_TRUE(g_log.empty());
  }
}

TEST_F(Toggle, PackedMusicReachesTheLibraryUnpacked) {
  std::vector<uint8_t> tune(30000);
  // Gives a varied but repeatable pattern; for i = 33 it is 231 ^ 1 = 230.
  for (size_t i = 0; i < tune.size(); ++i) tune[i] = uint8_t((i * 7) ^ (i >> 5));
  std::vector<uint8_t> packed = cl::image::pack_payload(tune.data(), tune.size());
  // Kind 1 is left out because V2 reports no size to check.
  for (int32_t kind : {0, 2, 3}) {
    fresh();
    put_music(packed);
    // Set after put_music, which would overwrite it. The library must still be told 30000, the
    // unpacked length, and not 12.
    cl::run().settings.music_size = 12;  // the stored size is not used for packed data
    cl::run().settings.player_kind = kind;
    music::toggle();
    ASSERT_NE(g_data, nullptr) << kind;
    // A different address shows that the library got an unpacked buffer and not the packed bytes
    // in the image.
    EXPECT_NE(g_data, cl::run().image.area(Block::MUS, 16)) << kind;
    ASSERT_EQ(g_size, int32_t(tune.size())) << kind;
    // Compared between the two toggles, while the library is still running and its data has to be
    // valid.
    EXPECT_EQ(0, std::memcmp(g_data, tune.data(), tune.size())) << kind;
    music::toggle();
  }
}

TEST_F(Toggle, SongThatFailsToLoadStillClosesAtShutdown) {
  g_load_result = nullptr;
  auto [start, stop] = run_toggle();
  EXPECT_EQ(start, (Log{"map FMOD", "FSOUND_Init(44100,32,0)", "FMUSIC_LoadSongEx(0,32770,0,0)"}));
  // With no song loaded there is no FMUSIC_FreeSong, but the successful FSOUND_Init is still
  // paired with a close.
  EXPECT_EQ(stop, (Log{"FSOUND_Close", "free"}));
}

TEST_F(Toggle, SidInitRefusingStillStopsAndFrees) {
  cl::run().settings.player_kind = 3;
  // A nonzero result skips SID_PlayEx, yet SID_Stop is still called at shutdown.
  g_sid_init_result = 1;
  auto [start, stop] = run_toggle();
  EXPECT_EQ(start, (Log{"map SID", "SID_Init"}));
  EXPECT_EQ(stop, (Log{"SID_Stop", "free"}));
}

TEST_F(Toggle, SidInitGetsTheWindowHandle) {
  cl::run().settings.player_kind = 3;
  cl::run().settings.screen_mode = 1;  // full screen: no window exists yet
  run_toggle();
  // Zero differs from the preset 99, so this also proves that SID_Init was called.
  EXPECT_EQ(g_window, 0u);

  fresh();
  cl::run().settings.player_kind = 3;
  cl::run().settings.screen_mode = 0;
  // The window has to exist before the toggle runs, because the handle is passed on during
  // start-up.
  ASSERT_TRUE(cl::plat::open_window(640, 480, 640, 480, 32, "t"));
  run_toggle();
  EXPECT_EQ(g_window, music::kPlayerWindowHandle);
}

TEST_F(Toggle, NothingStartsWithoutTheLibraryOrItsEntryPoints) {
  // A missing entry point: the library is freed at once, nothing is called.
  cl::run().settings.player_kind = 2;
  // XMR_Stop is needed only at shutdown, yet its absence already prevents XMR_Init. All the entry
  // points of a kind are therefore looked up before the first call.
  g_missing = {"XMR_Stop"};
  auto [start, stop] = run_toggle();
  EXPECT_EQ(start, (Log{"map XMR", "free"}));
  EXPECT_TRUE(stop.empty());

  // A library that cannot be mapped at all.
  fresh();
  // Has to follow fresh(), which installs the normal fake. No FakeLibrary is built here, so not
  // even "map" is logged.
  music::set_library_factory([](music::Kind) { return std::unique_ptr<music::Library>(); });
  auto [s2, t2] = run_toggle();
  EXPECT_TRUE(s2.empty());
  EXPECT_TRUE(t2.empty());
  EXPECT_FALSE(music::running());
}

TEST_F(Toggle, MusicSwitchOffTouchesNothingAndShutdownNeverStarts) {
  cl::run().settings.sw.music = 0;
  // This counts as the start-up call even though the switch is off, which makes the next one the
  // shutdown call.
  music::toggle();
  EXPECT_TRUE(g_log.empty());
  cl::run().settings.sw.music = 1;  // switched on later: the shutdown call still starts nothing
  music::toggle();
  EXPECT_TRUE(g_log.empty());
}

// The demo's own library image is mapped and checked, and never stops the
// built-in library from playing: wrong exports, damage or no PE at all.
TEST_F(Toggle, DllBlockIsCheckedButNotNeeded) {
  // Exports the SID names only, while the test plays kind 0, so even the undamaged image does not
  // serve the chosen player.
  cl::test::PeSpec sid_only;
  sid_only.exports = {"SID_Init", "SID_PlayEx", "SID_Stop"};
  std::vector<uint8_t> good = cl::test::build_pe(sid_only);
  std::vector<uint8_t> damaged = good;
  // Offset 0x3C of the DOS header holds the position of the PE header. The new value points far
  // beyond the end of the image.
  cl::test::set32(damaged, 0x3C, 0xFFFFFF00);
  std::vector<uint8_t> not_pe(300, 0x90);
  for (const auto* block : {&good, &damaged, &not_pe}) {
    fresh();
    // Put in after fresh(), which replaces the whole image.
    cl::run().image.put(Block::DLL, 8, block->data(), block->size());
    cl::run().settings.player_kind = 0;
    auto [start, stop] = run_toggle();
    // The five lines are map, init, load, play and volume; the three at shutdown are free song,
    // close and free.
    EXPECT_EQ(start.size(), 5u);
    EXPECT_EQ(stop.size(), 3u);
  }
}

TEST(MusicReport, DescribesTheDllBlock) {
  cl::plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  cl::plat::init(o);
  cl::run().image = cl::image::blank();
  cl::test::PeSpec spec;
  spec.exports = {"XMR_Init", "XMR_Play", "XMR_Stop"};
  spec.imports = {{"KERNEL32.dll", {"Sleep"}}};
  std::vector<uint8_t> dll = cl::test::build_pe(spec);
  cl::run().image.put(Block::DLL, 8, dll.data(), dll.size());
  // The report is asked for without any toggle, so the player kind is written into the image; 2 is
  // XMR, matching the exports above.
  cl::run().image.set_i32(Block::MUS, 8, 2);
  std::string text = music::describe_dll(false);
  for (const char* want :
       {"pe32: yes", ".rdata", "KERNEL32.dll", "Sleep", "XMR_Play", "serves: XMR",
        "serves_player_kind: yes", "plays_with: built-in module player"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  std::string json = music::describe_dll(true);
  EXPECT_NE(json.find("\"serves\": [\"XMR\"]"), std::string::npos) << json;
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');

  // FMOD with an empty block: "fmod.dll" from the program directory.
  cl::run().image = cl::image::blank();
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/cl_fmod_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  spec.exports = {"_FSOUND_Init@12",    "_FSOUND_Close@0",       "_FMUSIC_SetMasterVolume@8",
                  "_FMUSIC_FreeSong@4", "_FMUSIC_LoadSongEx@24", "_FMUSIC_PlaySong@4"};
  dll = cl::test::build_pe(spec);
  std::string path = std::string(dir) + "/fmod.dll";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(dll.data(), 1, dll.size(), f);
  // Closing flushes the file, so the report below reads it complete.
  std::fclose(f);
  // The trailing slash matters for the expected path, which is the directory, one slash and
  // "fmod.dll".
  cl::plat::set_program_dir(std::string(dir) + "/");
  text = music::describe_dll(false);
  EXPECT_NE(text.find("dll_block_empty: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("image: " + path), std::string::npos) << text;
  EXPECT_NE(text.find("serves: FMOD"), std::string::npos) << text;
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir);
  // With the directory cleared and the block still empty, the report finds no image at all.
  cl::plat::set_program_dir("");
  text = music::describe_dll(false);
  EXPECT_NE(text.find("image: none"), std::string::npos) << text;
  cl::image::free_all_content();
  cl::plat::shutdown();
}
