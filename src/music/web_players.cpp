// The built-in player libraries of the web player: FMOD and XMR modules are
// handed to the page, which plays them with libopenmpt in an AudioWorklet;
// SID has no library here (the toggle warns once and the demo runs silent);
// V2 is silent as everywhere.
#include <emscripten.h>

#include <cstring>

#include "music/mixer.h"
#include "music/music.h"

EM_JS(int, cl_js_music_load, (const uint8_t* p, int n, int loop), {
  if (!Module.clMusic) return 0;
  Module.clMusic.load(HEAPU8.slice(p, p + n), loop != 0);
  return 1;
});
EM_JS(void, cl_js_music_play, (), {
  if (Module.clMusic) Module.clMusic.play();
});
EM_JS(void, cl_js_music_stop, (), {
  if (Module.clMusic) Module.clMusic.stop();
});
EM_JS(void, cl_js_music_volume, (int v), {
  if (Module.clMusic) Module.clMusic.volume(v / 256);
});
EM_JS(void, cl_js_music_skip, (double frames), {
  if (Module.clMusic) Module.clMusic.skip(frames);
});

namespace cl::music {

// No mixer runs in the web player: the page renders the music itself.
namespace mix {
void pull(int16_t* stereo, int frames) {
  if (frames > 0) std::memset(stereo, 0, size_t(frames) * 2 * sizeof(int16_t));
}
void play(Source*) {}
void stop(Source*) {}
bool playing(const Source*) { return false; }
void open_output() {}
void close_output() {}
void reset_builtin() {}
// A seek moves the worklet's module on by as many frames as the native mixer drops.
void skip(int64_t frames) {
  if (frames > 0) cl_js_music_skip(double(frames));
}
}  // namespace mix

namespace {

template <typename F>
Entry entry(F f) {
  return reinterpret_cast<Entry>(f);
}

int g_song_token = 0;  // the one song the page holds (its address is the handle)
bool g_loaded = false;
bool g_initialised = false;

int32_t FSOUND_Init(int32_t, int32_t, uint32_t) {
  g_initialised = true;
  return 1;
}
void* FMUSIC_LoadSongEx(const char* data, int32_t offset, int32_t length, uint32_t mode,
                        const int32_t*, int32_t) {
  if (!(mode & kLoadMemory) || !data || offset < 0 || length <= 0) return nullptr;
  g_loaded = cl_js_music_load(reinterpret_cast<const uint8_t*>(data) + offset, length,
                              (mode & kLoopNormal) != 0) != 0;
  return g_loaded ? &g_song_token : nullptr;
}
int32_t FMUSIC_PlaySong(void* song) {
  if (song != &g_song_token || !g_loaded || !g_initialised) return 0;
  cl_js_music_play();
  return 1;
}
int32_t FMUSIC_SetMasterVolume(void* song, int32_t volume) {
  if (song != &g_song_token || !g_loaded) return 0;
  cl_js_music_volume(volume < 0 ? 0 : volume > 256 ? 256 : volume);
  return 1;
}
int32_t FMUSIC_FreeSong(void* song) {
  if (song != &g_song_token || !g_loaded) return 0;
  cl_js_music_stop();
  g_loaded = false;
  return 1;
}
void FSOUND_Close() {
  cl_js_music_stop();
  g_loaded = false;
  g_initialised = false;
}

int32_t XMR_Init(const void* data, int32_t size) {
  g_loaded = size > 0 && data && cl_js_music_load(static_cast<const uint8_t*>(data), size, 1);
  return g_loaded ? 1 : 0;
}
int32_t XMR_Play() {
  if (!g_loaded) return 0;
  cl_js_music_play();
  return 1;
}
int32_t XMR_Stop() {
  cl_js_music_stop();
  g_loaded = false;
  return 1;
}

void LIBV2_Play(const void*) {
  plat::warn("MUS", "music.player_kind",
             "V2 music cannot be played on this platform; the demo runs silent");
}
void LIBV2_Stop() {}

class Builtin : public Library {
 public:
  explicit Builtin(Kind k) : kind_(k) {}
  Entry lookup(const char* name) override {
    struct Row {
      Kind kind;
      const char* name;
      Entry fn;
    };
    static const Row rows[] = {
        {Kind::FMOD, "_FSOUND_Init@12", entry(&FSOUND_Init)},
        {Kind::FMOD, "_FSOUND_Close@0", entry(&FSOUND_Close)},
        {Kind::FMOD, "_FMUSIC_SetMasterVolume@8", entry(&FMUSIC_SetMasterVolume)},
        {Kind::FMOD, "_FMUSIC_FreeSong@4", entry(&FMUSIC_FreeSong)},
        {Kind::FMOD, "_FMUSIC_LoadSongEx@24", entry(&FMUSIC_LoadSongEx)},
        {Kind::FMOD, "_FMUSIC_PlaySong@4", entry(&FMUSIC_PlaySong)},
        {Kind::XMR, "XMR_Init", entry(&XMR_Init)},
        {Kind::XMR, "XMR_Play", entry(&XMR_Play)},
        {Kind::XMR, "XMR_Stop", entry(&XMR_Stop)},
        {Kind::V2, "LIBV2_Play", entry(&LIBV2_Play)},
        {Kind::V2, "LIBV2_Stop", entry(&LIBV2_Stop)},
    };
    if (!name) return nullptr;
    for (const Row& r : rows)
      if (r.kind == kind_ && std::strcmp(r.name, name) == 0) return r.fn;
    return nullptr;
  }

 private:
  Kind kind_;
};

}  // namespace

// SID: no library in the web player.
std::unique_ptr<Library> builtin_library(Kind k) {
  if (k == Kind::SID) return nullptr;
  return std::make_unique<Builtin>(k);
}

}  // namespace cl::music
