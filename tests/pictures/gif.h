// A tiny animated GIF writer for the movie-logo tests: solid-colour frames
// over a four-entry palette, LZW codes kept at three bits by clearing the
// table every two codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cl::test {

struct GifFrame {
  int colour;  // palette index 1..3
  int delay;   // hundredths of a second
};

// Palette: 0 black, 1 red, 2 green, 3 blue.
inline std::vector<uint8_t> make_gif(int w, int h, const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> g;
  auto u8 = [&](int v) { g.push_back(uint8_t(v)); };
  auto u16 = [&](int v) {
    u8(v & 255);
    u8((v >> 8) & 255);
  };
  for (char c : std::string_view("GIF89a")) u8(c);
  u16(w);
  u16(h);
  u8(0x91);  // global colour table of 4 entries
  u8(0);
  u8(0);
  const uint8_t pal[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  g.insert(g.end(), pal, pal + 12);
  // Loop forever.
  const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                          'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  g.insert(g.end(), loop, loop + sizeof loop);
  for (const GifFrame& f : frames) {
    const uint8_t gce[] = {0x21, 0xF9, 0x04, 0x04, uint8_t(f.delay & 255), uint8_t(f.delay >> 8),
                           0x00, 0x00};
    g.insert(g.end(), gce, gce + sizeof gce);
    u8(0x2C);
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    u8(0);
    u8(2);  // LZW minimum code size
    std::vector<uint8_t> bits;
    uint32_t acc = 0;
    int n = 0;
    auto code = [&](uint32_t c) {
      acc |= c << n;
      n += 3;
      while (n >= 8) {
        bits.push_back(uint8_t(acc & 255));
        acc >>= 8;
        n -= 8;
      }
    };
    for (int i = 0; i < w * h; ++i) {
      if (i % 2 == 0) code(4);  // clear
      code(uint32_t(f.colour));
    }
    code(5);  // end of information
    if (n > 0) bits.push_back(uint8_t(acc & 255));
    for (size_t p = 0; p < bits.size(); p += 255) {
      size_t len = std::min<size_t>(255, bits.size() - p);
      u8(int(len));
      g.insert(g.end(), bits.begin() + long(p), bits.begin() + long(p + len));
    }
    u8(0);
  }
  u8(0x3B);
  return g;
}

}  // namespace cl::test
