// Audio output: an SDL2 device at 44100 Hz, stereo, signed 16-bit, fed by a
// pull callback from whatever plays the music; and a WAV writer that pulls
// the same callback offline for headless renders.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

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

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

bool audio_open(AudioPull pull) {
  audio_close();
  const Options& o = options();
  if (o.mute || o.headless) return false;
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

bool write_wav(const std::string& path, const AudioPull& pull, int64_t frames) {
  if (frames < 0) frames = 0;
  // The RIFF sizes are 32-bit: at most about 6.7 hours of CD-quality stereo.
  const int64_t max_frames = (int64_t(0xFFFFFFFFu) - 36) / 4;
  if (frames > max_frames) {
    warn("WAV length cut to " + std::to_string(max_frames) + " frames");
    frames = max_frames;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t data_bytes = uint32_t(frames * 4);
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36u + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);                  // fmt chunk size
  put_u16(h + 20, 1);                   // PCM
  put_u16(h + 22, 2);                   // channels
  put_u32(h + 24, uint32_t(kAudioRate));
  put_u32(h + 28, uint32_t(kAudioRate) * 4u);  // bytes per second
  put_u16(h + 32, 4);                   // block align
  put_u16(h + 34, 16);                  // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;

  constexpr int kChunk = 4096;
  std::vector<int16_t> buf(size_t(kChunk) * 2);
  std::vector<uint8_t> le(size_t(kChunk) * 4);
  for (int64_t done = 0; ok && done < frames;) {
    const int n = int(frames - done < kChunk ? frames - done : kChunk);
    std::fill(buf.begin(), buf.begin() + ptrdiff_t(n) * 2, int16_t(0));
    if (pull) pull(buf.data(), n);
    for (int i = 0; i < n * 2; ++i) put_u16(le.data() + size_t(i) * 2, uint16_t(buf[size_t(i)]));
    ok = std::fwrite(le.data(), 1, size_t(n) * 4, f) == size_t(n) * 4;
    done += n;
  }
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace cl::plat
