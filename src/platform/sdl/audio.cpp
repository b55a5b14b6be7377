// The SDL back end's audio output: a device at 44100 Hz, stereo, signed
// 16-bit, fed by a pull callback from whatever plays the music.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdl.h"

namespace cl::plat {

namespace {

struct Audio {
  SDL_AudioDeviceID dev = 0;
  bool subsystem = false;
  AudioPull pull;
  int volume = 100;
};

Audio g_audio;

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  const int frames = len / 4;
  std::memset(stream, 0, size_t(len));
  if (!g_audio.pull || frames <= 0) return;
  try {
    int16_t* pcm = reinterpret_cast<int16_t*>(stream);
    g_audio.pull(pcm, frames);
    if (g_audio.volume < 100) {
      // The device's volume only: a WAV render keeps the full level.
      const double gain = double(g_audio.volume) / 100.0;
      for (int i = 0; i < frames * 2; ++i) pcm[i] = int16_t(std::lrint(pcm[i] * gain));
    }
  } catch (...) {
    std::memset(stream, 0, size_t(len));
  }
}

}  // namespace

namespace sdl {

// Asked only when the run may use a device and is not muted (backend.cpp).
bool audio_open(AudioPull pull) {
  const Options& o = options();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    warn(std::string("no audio device, playing silently: ") + SDL_GetError());
    return false;
  }
  g_audio.subsystem = true;
  g_audio.pull = std::move(pull);
  SDL_AudioSpec want{};
  want.freq = kAudioRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = audio_callback;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device really runs at.
  g_audio.volume = std::clamp(o.volume, 0, 100);
  const char* name = o.audio_device.empty() ? nullptr : o.audio_device.c_str();
  g_audio.dev = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (g_audio.dev == 0) {
    warn(std::string("no audio device, playing silently: ") + SDL_GetError());
    audio_close();
    return false;
  }
  SDL_PauseAudioDevice(g_audio.dev, 0);
  return true;
}

void audio_close() {
  if (g_audio.dev != 0) SDL_CloseAudioDevice(g_audio.dev);  // waits for the callback to return
  g_audio.dev = 0;
  g_audio.pull = nullptr;
  if (g_audio.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_audio.subsystem = false;
}

bool audio_is_open() { return g_audio.dev != 0; }

void audio_pause(bool paused) {
  if (g_audio.dev) SDL_PauseAudioDevice(g_audio.dev, paused ? 1 : 0);
}

std::vector<std::string> audio_devices() {
  std::vector<std::string> names;
  const bool had = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (!had && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i)
    if (const char* s = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(s);
  if (!had) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

}  // namespace sdl

}  // namespace cl::plat
