// The SDL back end's audio output: a device at 44100 Hz, stereo, signed
// 16-bit, fed by a pull callback from whatever plays the music.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
// Whether the callback may use g_audio's pull: a plain flag, safe to read from
// a device thread that outlives the program's teardown (see Closing).
std::atomic<bool> g_feeding{false};

// A device being closed on a thread of its own. Some drivers' audio threads
// sit in a blocking wait for the server to ask for more (PulseAudio: until
// its first request, up to 2 s after the stream opened), and closing joins
// that thread: the close waits at most kCloseWaitMs, then the program goes on
// and the close finishes behind it (or never, when the program ends first).
struct Closing {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};
std::shared_ptr<Closing> g_closing;  // the last close still under way, if any
constexpr int kCloseWaitMs = 100;
int g_subsystem_held = 0;  // audio subsystem starts left to a close that did not finish

// Waits until the close under way (if any) has finished.
void finish_closing() {
  if (!g_closing) return;
  std::unique_lock<std::mutex> lock(g_closing->m);
  g_closing->cv.wait(lock, [] { return g_closing->done; });
  lock.unlock();
  g_closing.reset();
  while (g_subsystem_held > 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    --g_subsystem_held;
  }
}

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  const int frames = len / 4;
  std::memset(stream, 0, size_t(len));
  if (!g_feeding.load() || !g_audio.pull || frames <= 0) return;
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
  finish_closing();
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
  g_feeding = true;
  SDL_PauseAudioDevice(g_audio.dev, 0);
  return true;
}

void audio_close() {
  if (g_audio.dev != 0) {
    const SDL_AudioDeviceID dev = g_audio.dev;
    // The callback is not running while the device is locked: it finds no
    // pull from now on and writes silence.
    SDL_LockAudioDevice(dev);
    g_feeding = false;
    g_audio.pull = nullptr;
    SDL_UnlockAudioDevice(dev);
    SDL_PauseAudioDevice(dev, 1);
    finish_closing();
    auto closing = std::make_shared<Closing>();
    std::thread([dev, closing] {
      SDL_CloseAudioDevice(dev);  // joins the device's audio thread
      std::lock_guard<std::mutex> lock(closing->m);
      closing->done = true;
      closing->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(closing->m);
    const bool done = closing->cv.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                           [&] { return closing->done; });
    lock.unlock();
    if (!done) {
      // The subsystem is stopped once the close has finished (the next open).
      g_closing = closing;
      if (g_audio.subsystem) ++g_subsystem_held;
      g_audio.subsystem = false;
    }
  }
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
  finish_closing();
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
