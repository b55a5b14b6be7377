// Scaling a finished frame into a window's pixels, for back ends that present
// through a plain pixel buffer (the SDL back end's window surface) instead of
// a renderer. Portable code: no library, the pixel core's fast paths.
//
// Sampling is at pixel centres. Nearest: destination column x of a place w
// wide takes source column floor((2x + 1) * src_w / (2w)). Linear: the centre
// maps to u = (2x + 1) * src_w / (2w) - 1/2 source columns, in 1/256ths
// (rounded down); column floor(u) and the next are mixed by the fraction f,
// (a * (256 - f) + b * f) >> 8 per channel, and the edges clamp (u < 0 and
// u past the last column take that column alone). Rows alike, the two
// mixed rows' columns first, then the rows. Whole-number factors give each
// source pixel k x k times with nearest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cl::gfx {

struct PlaceRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Where a src_w x src_h frame lands in a dst_w x dst_h area: filled
// (stretch), or as large as fits with its aspect kept, centred (the rest are
// black bars).
PlaceRect present_place(int src_w, int src_h, int dst_w, int dst_h, bool stretch);

class PresentScaler {
 public:
  // Sets the sizes and the filter; the tables are built here, so scale()
  // allocates nothing. The next scale() paints the bars too.
  void configure(int src_w, int src_h, int dst_w, int dst_h, bool stretch, bool linear);
  bool matches(int src_w, int src_h, int dst_w, int dst_h, bool stretch, bool linear) const {
    return src_w == sw_ && src_h == sh_ && dst_w == dw_ && dst_h == dh_ && stretch == stretch_ &&
           linear == linear_;
  }
  // Writes the frame into its place on dst (pitches in pixels) and, when
  // asked or after configure(), the black bars around it.
  void scale(const uint32_t* src, size_t src_pitch, uint32_t* dst, size_t dst_pitch,
             bool bars = false);
  const PlaceRect& place() const { return place_; }

 private:
  void nearest_row(const uint32_t* s, uint32_t* d) const;
  void linear_row(const uint32_t* s, uint64_t* out);

  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  bool stretch_ = false, linear_ = false, bars_due_ = true;
  PlaceRect place_;
  int kx_ = 0;                     // whole-number column factor, else 0
  std::vector<int32_t> col_;       // nearest: source column; linear: left column
  std::vector<int32_t> row_;       // the same for the rows
  std::vector<uint16_t> colf_;     // linear: fraction of the right column (0..255)
  std::vector<uint16_t> rowf_;     // linear: fraction of the lower row
  std::vector<uint16_t> weights_;  // linear: (256 - f) x 4, f x 4 for each column
  std::vector<uint64_t> spread_;   // linear: one source row, a 16-bit lane per channel
  std::vector<uint32_t> row_out_;  // the fast paths' row, streamed to the window rows
  std::vector<uint64_t> mixed_;    // linear: two rows mixed across, place width each
  int mixed_row_[2] = {-1, -1};    // the source row each half of mixed_ holds
};

}  // namespace cl::gfx
