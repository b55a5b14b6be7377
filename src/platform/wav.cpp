// The WAV writer: pulls the music's callback offline (renders, exports) and
// writes 44100 Hz stereo 16-bit PCM.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cl::plat {

namespace {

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
  put_u32(h + 16, 16);  // fmt chunk size
  put_u16(h + 20, 1);   // PCM
  put_u16(h + 22, 2);   // channels
  put_u32(h + 24, uint32_t(kAudioRate));
  put_u32(h + 28, uint32_t(kAudioRate) * 4u);  // bytes per second
  put_u16(h + 32, 4);                          // block align
  put_u16(h + 34, 16);                         // bits per sample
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
