// The built-in player libraries: FMOD and XMR on libopenmpt, SID on
// libsidplayfp, V2 silent. They all feed one mixer slot that the audio
// device's pull callback (or the offline WAV writer) reads.
#include <sidplayfp/SidConfig.h>
#include <sidplayfp/SidInfo.h>
#include <sidplayfp/SidTune.h>
#include <sidplayfp/builders/residfp.h>
#include <sidplayfp/sidplayfp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "music/mixer.h"
#include "music/mptlib.h"
#include "music/music.h"

namespace cl::music {

// ---------------------------------------------------------------------------
// Mixer: one source plays at a time
// ---------------------------------------------------------------------------

namespace mix {
namespace {
// Guards the playing source as well as these variables, since the audio device calls pull() from
// its own thread. The mutex is not recursive: code holding it must not call a mix function that
// locks.
std::mutex g_mutex;
Source* g_source = nullptr;
int64_t g_position = 0;  // stereo frames the playing source has rendered
bool g_output_open = false;
}  // namespace

// Rendering happens under the lock, so once stop() has returned, no render of that source is still
// running.
void pull(int16_t* stereo, int frames) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_source) {
    g_source->render(stereo, frames);
    // Counts the frames asked for, so the position also moves on through the silence a source
    // writes after its tune ends.
    g_position += frames;
  } else {
    std::memset(stereo, 0, size_t(frames) * 2 * sizeof(int16_t));
  }
}

// Moves the source forward by rendering into a throwaway buffer: 2500 frames become chunks of
// 1024, 1024 and 452. The lock is held throughout, so no pull() can slip in between. A zero or
// negative count does nothing.
void skip(int64_t frames) {
  int16_t scratch[2 * 1024];
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_source) return;
  while (frames > 0) {
    const int n = int(std::min<int64_t>(frames, 1024));
    g_source->render(scratch, n);
    g_position += n;
    frames -= n;
  }
}

int64_t position() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // stop() leaves the old count in g_position, hence the check for a source.
  return g_source ? g_position : 0;
}

// The mixer borrows the source and does not own it. The owner must have it stopped before
// destroying it, which both source destructors do through stop(this).
void play(Source* s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_source = s;
  g_position = 0;
}

void stop(Source* s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Stopping a source that is not the current one changes nothing, so an idle song can be freed
  // while another plays. Null stops whatever is playing.
  if (g_source == s || s == nullptr) g_source = nullptr;
}

bool playing(const Source* s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null asks whether anything plays at all.
  return s ? g_source == s : g_source != nullptr;
}

void open_output() {
  if (g_output_open) return;
  g_output_open = true;
  plat::audio_open(&pull);  // muted or no device audio: the offline writer pulls instead
}

void close_output() {
  stop(nullptr);
  if (!g_output_open) return;
  g_output_open = false;
  // The mutex must not be held here: closing waits for the callback to return, and the callback
  // needs the mutex in pull().
  if (plat::audio_is_open()) plat::audio_close();
}

}  // namespace mix

namespace {

// Erases the signature so that functions of different types fit in one table. A caller must cast
// back to the exact type before calling.
template <typename F>
Entry entry(F f) {
  return reinterpret_cast<Entry>(f);
}

// ---------------------------------------------------------------------------
// Tracker modules through libopenmpt
// ---------------------------------------------------------------------------

class ModuleSource : public mix::Source {
 public:
  ~ModuleSource() override {
    mix::stop(this);
    if (mod_) mpt::openmpt_module_destroy(mod_);
  }
  bool open(const void* data, size_t size, bool loop) {
    if (!data || size == 0 || !mpt::load_or_warn()) return false;
    int err = 0;
    mod_ = mpt::openmpt_module_create_from_memory2(
        data, size, &mpt::log_silent, nullptr, &mpt::error_ignore, nullptr, &err, nullptr, nullptr);
    if (!mod_) return false;
    mpt::openmpt_module_set_repeat_count(mod_, loop ? -1 : 0);
    // No dither noise: a render of the same frames gives the same samples.
    mpt::openmpt_module_ctl_set_integer(mod_, "dither", 0);
    return true;
  }
  void set_volume(int32_t v) { volume_ = std::clamp(v, 0, 256); }
  void render(int16_t* out, int frames) override {
    int done = 0;
    while (done < frames) {
      size_t got = mpt::openmpt_module_read_interleaved_stereo(
          mod_, plat::kAudioRate, size_t(frames - done), out + 2 * done);
      if (got == 0) break;  // the end of a tune that does not loop
      done += int(got);
    }
    std::memset(out + 2 * done, 0, size_t(frames - done) * 2 * sizeof(int16_t));
    if (volume_ != 256) {
      // Scaled to nearest, halves to even (the default rounding mode).
      const double gain = double(volume_) / 256.0;
      for (int i = 0; i < frames * 2; ++i) out[i] = int16_t(std::lrint(out[i] * gain));
    }
  }

 private:
  openmpt_module* mod_ = nullptr;
  int32_t volume_ = 256;
};

// FMOD: FSOUND opens the output, FMUSIC songs are modules.
namespace fmod {
bool g_initialised = false;
// Owns the loaded songs. The pointers double as the handles given to callers, and known() checks
// them against this list.
std::vector<ModuleSource*> g_songs;

int32_t FSOUND_Init(int32_t /*mixrate*/, int32_t /*channels*/, uint32_t /*flags*/) {
  // The output always runs at the platform's 44100 Hz, stereo.
  mix::open_output();
  g_initialised = true;
  return 1;
}

void* FMUSIC_LoadSongEx(const char* name_or_data, int32_t offset, int32_t length, uint32_t mode,
                        const int32_t*, int32_t) {
  auto* s = new ModuleSource;
  bool ok = false;
  // The mode bit decides what the first argument is: a memory block read from offset for length
  // bytes, or a file name.
  if (mode & kLoadMemory) {
    if (name_or_data && offset >= 0 && length > 0)
      ok = s->open(name_or_data + offset, size_t(length), (mode & kLoopNormal) != 0);
  } else if (name_or_data) {
    std::ifstream f(name_or_data, std::ios::binary);
    std::vector<char> bytes;
    if (f) {
      f.seekg(0, std::ios::end);
      std::streamoff n = f.tellg();
      f.seekg(0);
      // Also rejects a failed tellg(), which gives -1, and files above 64 MiB.
      if (n > 0 && n <= 64 * 1024 * 1024) {
        bytes.resize(size_t(n));
        f.read(bytes.data(), n);
        // A short read puts the stream in a failed state, so a partly read file never reaches
        // open().
        ok = f && s->open(bytes.data(), bytes.size(), (mode & kLoopNormal) != 0);
      }
    }
  }
  if (!ok) {
    delete s;
    return nullptr;
  }
  g_songs.push_back(s);
  return s;
}

// Compares addresses only and does not dereference the handle, so null, foreign or already freed
// handles give null.
ModuleSource* known(void* song) {
  auto it = std::find(g_songs.begin(), g_songs.end(), static_cast<ModuleSource*>(song));
  return it == g_songs.end() ? nullptr : *it;
}

int32_t FMUSIC_PlaySong(void* song) {
  ModuleSource* s = known(song);
  if (!s || !g_initialised) return 0;
  mix::play(s);
  return 1;
}

int32_t FMUSIC_SetMasterVolume(void* song, int32_t volume) {
  ModuleSource* s = known(song);
  if (!s) return 0;
  // render() reads the volume under this same mutex, so a change cannot land in the middle of a
  // buffer.
  std::lock_guard<std::mutex> lock(mix::g_mutex);
  s->set_volume(volume);
  return 1;
}

int32_t FMUSIC_FreeSong(void* song) {
  ModuleSource* s = known(song);
  if (!s) return 0;
  // Leaves the list before deletion, so the handle is unknown from here on. The destructor takes
  // the mixer lock itself.
  g_songs.erase(std::find(g_songs.begin(), g_songs.end(), s));
  delete s;
  return 1;
}

void FSOUND_Close() {
  for (ModuleSource* s : g_songs) delete s;
  g_songs.clear();
  mix::close_output();
  g_initialised = false;
}
}  // namespace fmod

// XMR: one module, looping.
namespace xmr {
ModuleSource* g_song = nullptr;

int32_t XMR_Init(const void* data, int32_t size) {
  delete g_song;
  g_song = nullptr;
  mix::open_output();
  auto* s = new ModuleSource;
  if (size <= 0 || !s->open(data, size_t(size), true)) {
    delete s;
    // A missing libopenmpt has been reported already.
    if (mpt::load())
      plat::warn("MUS", "music.data",
                 "the XMR music cannot be read as a module; the demo runs silent");
    return 0;
  }
  g_song = s;
  return 1;
}
int32_t XMR_Play() {
  if (!g_song) return 0;
  mix::play(g_song);
  return 1;
}
int32_t XMR_Stop() {
  delete g_song;
  g_song = nullptr;
  mix::close_output();
  return 1;
}
}  // namespace xmr

// ---------------------------------------------------------------------------
// SID tunes through libsidplayfp
// ---------------------------------------------------------------------------

// Cycles between the machine's power-on and the tune's start: any fixed value below the
// library's maximum; this one is the middle of its range.
constexpr uint_least16_t kSidPowerOnDelay = SidConfig::MAX_POWER_ON_DELAY / 2;
constexpr unsigned kSidRandomSeed = 1;  // the C library's own starting seed

class SidSource : public mix::Source {
 public:
  SidSource() : builder_("copperline") {}
  ~SidSource() override {
    mix::stop(this);
    engine_.load(nullptr);
  }
  // The emulation itself; false when it cannot be built.
  bool init() {
    builder_.create(engine_.info().maxsids());
    if (!builder_.getStatus()) return false;
    builder_.filter(true);
    SidConfig cfg = engine_.config();
    cfg.frequency = plat::kAudioRate;
    cfg.playback = SidConfig::MONO;
    cfg.samplingMethod = SidConfig::INTERPOLATE;
    // The library's default power-on delay is random (seeded from the wall clock), which
    // shifts the whole tune by a few samples from run to run; a fixed delay makes SID
    // music repeatable like the modules.
    cfg.powerOnDelay = kSidPowerOnDelay;
    cfg.sidEmulation = &builder_;
    if (!engine_.config(cfg)) return false;
    scratch_.assign(2048, 0);
    return true;
  }
  bool load(const void* data, size_t size) {
    if (!data || size == 0 || size > 1024 * 1024) return false;
    tune_ =
        std::make_unique<SidTune>(static_cast<const uint_least8_t*>(data), uint_least32_t(size));
    if (!tune_->getStatus()) return false;
    tune_->selectSong(0);  // the tune's default song
    return engine_.load(tune_.get());
  }
  void render(int16_t* out, int frames) override {
    int done = 0;
    while (done < frames) {
      int n = std::min(frames - done, int(scratch_.size()));
      uint_least32_t got = engine_.play(scratch_.data(), uint_least32_t(n));
      for (uint_least32_t i = 0; i < got; ++i)
        out[2 * (done + int(i))] = out[2 * (done + int(i)) + 1] = scratch_[i];
      done += int(got);
      if (got == 0) break;
    }
    std::memset(out + 2 * done, 0, size_t(frames - done) * 2 * sizeof(int16_t));
  }

 private:
  sidplayfp engine_;
  ReSIDfpBuilder builder_;
  std::unique_ptr<SidTune> tune_;
  std::vector<short> scratch_;
};

namespace sid {
SidSource* g_sid = nullptr;

int32_t SID_Init(uintptr_t /*window*/) {
  delete g_sid;
  // The SID library dithers its output with the C library's rand(): start that sequence
  // afresh so a tune plays the same samples every time (nothing else here calls rand()).
  std::srand(kSidRandomSeed);
  g_sid = new SidSource;
  if (!g_sid->init()) {
    delete g_sid;
    g_sid = nullptr;
    return 1;
  }
  mix::open_output();
  return 0;  // ready
}
int32_t SID_PlayEx(const void* data, int32_t size) {
  if (!g_sid) return 0;
  if (size <= 0 || !g_sid->load(data, size_t(size))) {
    plat::warn("MUS", "music.data",
               "the SID music cannot be read as a PSID or RSID tune; the demo runs silent");
    return 0;
  }
  mix::play(g_sid);
  return 1;
}
int32_t SID_Stop() {
  delete g_sid;
  g_sid = nullptr;
  mix::close_output();
  return 1;
}
}  // namespace sid

// V2: nothing here plays that format.
namespace v2 {
void LIBV2_Play(const void*) {
  plat::warn("MUS", "music.player_kind",
             "V2 music cannot be played on this platform; the demo runs silent");
}
void LIBV2_Stop() {}
}  // namespace v2

class Builtin : public Library {
 public:
  explicit Builtin(Kind k) : kind_(k) {}
  ~Builtin() override = default;
  Entry lookup(const char* name) override {
    struct Row {
      Kind kind;
      const char* name;
      Entry fn;
    };
    // Names must match exactly, decoration included. The number after @ is the 32-bit stdcall
    // argument size in bytes: six 4-byte arguments make 24.
    static const Row rows[] = {
        {Kind::FMOD, "_FSOUND_Init@12", entry(&fmod::FSOUND_Init)},
        {Kind::FMOD, "_FSOUND_Close@0", entry(&fmod::FSOUND_Close)},
        {Kind::FMOD, "_FMUSIC_SetMasterVolume@8", entry(&fmod::FMUSIC_SetMasterVolume)},
        {Kind::FMOD, "_FMUSIC_FreeSong@4", entry(&fmod::FMUSIC_FreeSong)},
        {Kind::FMOD, "_FMUSIC_LoadSongEx@24", entry(&fmod::FMUSIC_LoadSongEx)},
        {Kind::FMOD, "_FMUSIC_PlaySong@4", entry(&fmod::FMUSIC_PlaySong)},
        {Kind::XMR, "XMR_Init", entry(&xmr::XMR_Init)},
        {Kind::XMR, "XMR_Play", entry(&xmr::XMR_Play)},
        {Kind::XMR, "XMR_Stop", entry(&xmr::XMR_Stop)},
        {Kind::SID, "SID_Init", entry(&sid::SID_Init)},
        {Kind::SID, "SID_PlayEx", entry(&sid::SID_PlayEx)},
        {Kind::SID, "SID_Stop", entry(&sid::SID_Stop)},
        {Kind::V2, "LIBV2_Play", entry(&v2::LIBV2_Play)},
        {Kind::V2, "LIBV2_Stop", entry(&v2::LIBV2_Stop)},
    };
    if (!name) return nullptr;
    // The kind must match as well, so an FMOD library does not find XMR names.
    for (const Row& r : rows)
      if (r.kind == kind_ && std::strcmp(r.name, name) == 0) return r.fn;
    return nullptr;
  }

 private:
  Kind kind_;
};

}  // namespace

std::unique_ptr<Library> builtin_library(Kind k) { return std::make_unique<Builtin>(k); }

bool check_module(const void* data, size_t size, std::string& why) {
  if (!mpt::load()) {
    why = mpt::error();
    return false;
  }
  int err = 0;
  openmpt_module* mod = size == 0 ? nullptr
                                  : mpt::openmpt_module_create_from_memory2(
                                        data, size, &mpt::log_silent, nullptr, &mpt::error_ignore,
                                        nullptr, &err, nullptr, nullptr);
  if (!mod) {
    why = "not a module libopenmpt can play";
    return false;
  }
  mpt::openmpt_module_destroy(mod);
  return true;
}

bool check_sid(const void* data, size_t size, std::string& why) {
  if (size == 0 || size > 1024 * 1024) {
    why = size == 0 ? "an empty file is no SID tune" : "a SID tune is at most 1 MiB";
    return false;
  }
  SidTune tune(static_cast<const uint_least8_t*>(data), uint_least32_t(size));
  if (tune.getStatus()) return true;
  why = std::string("not a SID tune: ") + tune.statusString();
  return false;
}

namespace mix {
// Drops whatever the built-in libraries still hold (tests start afresh).
void reset_builtin() {
  // Each call copes with nothing being loaded, and close_output() does nothing more once the
  // output is closed.
  fmod::FSOUND_Close();
  xmr::XMR_Stop();
  sid::SID_Stop();
}
}  // namespace mix

}  // namespace cl::music
