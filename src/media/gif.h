// The GIF writer's palette: each frame gets its own 256 colours by median cut,
// refined by a few rounds of k-means; exact when the frame has 256 colours or
// fewer. The indexed frames go to FFmpeg's GIF encoder, which does the LZW
// coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cl::media {

// Median cut palette of one frame; exact when the frame has 256 colours or fewer.
class Quantizer {
 public:
  Quantizer();
  // The palette of n pixels into pal and each pixel's index into out.
  void run(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]);

 private:
  struct Entry {
    uint32_t cell;
    uint32_t count;
    uint64_t r, g, b;
  };
  struct Box {
    size_t begin, end;
  };
  struct Sum {
    uint64_t r = 0, g = 0, b = 0, count = 0;
    void add(const Entry& e) {
      r += e.r;
      g += e.g;
      b += e.b;
      count += e.count;
    }
    void centre(int c[3]) const {
      if (!count) return;  // an emptied colour keeps where it was
      c[0] = int((r + count / 2) / count);
      c[1] = int((g + count / 2) / count);
      c[2] = int((b + count / 2) / count);
    }
  };
  // The palette colour nearest to the mean colour of a cell.
  size_t nearest(const Entry& e, size_t k) const;
  static uint32_t cell(uint32_t p) {
    return (p >> 6 & 0x3Fu) | (p >> 8 & 0xFC0u) | (p >> 10 & 0x3F000u);
  }
  static int axis(uint32_t c, int a) { return int(c >> (6 * a) & 0x3F); }

  // A small open-addressed table of the distinct colours while there are at most 256.
  bool exact(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]);

  std::vector<uint32_t> lut_;    // cell -> entry (while counting), then cell -> palette index
  std::vector<uint32_t> count_;  // pixels per cell, cleared after each frame
  std::vector<Entry> used_;
  std::vector<Box> boxes_;
  std::vector<Sum> means_;
  int centre_[256][3] = {};
};

}  // namespace cl::media
