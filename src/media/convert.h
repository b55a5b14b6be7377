// Frames to the pictures the encoders take: the scaling (nearest neighbour
// for whole-number factors, swscale's area filter after a nearest-neighbour
// enlargement otherwise, centred between black bars) and the colour
// conversion to BT.709 limited range 4:2:0, or an RGB canvas for GIF.
// Each frame's work is split into kBands row bands that may run on several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace cl::media {

inline constexpr int kBands = 32;

class FrameConverter {
 public:
  FrameConverter() = default;
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;
  ~FrameConverter();

  // Frames of src_w x src_h into a picture of out_w x out_h, the image fitted
  // into req_w x req_h (0: the source size); yuv: 4:2:0 planes, else the canvas.
  void plan(int src_w, int src_h, int req_w, int req_h, int out_w, int out_h, bool yuv);
  // The scaling filter's step for one frame (src_w x src_h pixels, with a row
  // and 64 pixels of slack for swscale); the bands then read its result.
  void begin(const uint32_t* frame);
  // True when begin only points at the frame (whole-number factors): it then
  // needs no slack and must stay unchanged while the bands run.
  bool reads_frame_in_place() const { return sws_ == nullptr; }
  // Where yuv_band writes: the Y, U and V planes.
  void set_planes(uint8_t* const plane[3], const int linesize[3]);

  // 4:2:0: each output row pair gathers its source pixels (through two rows
  // of the band's own, with the black column) and converts them.
  void yuv_band(int band);
  // GIF: the band's rows of the canvas (opaque, black bars).
  void rgb_band(int band);
  const std::vector<uint32_t>& canvas() const { return canvas_; }

 private:
  void plan_yuv(int sw, int sh);
  void band_rows(int band, int& y0, int& y1) const;
  const uint32_t* src_row(int y) const;
  const uint32_t* padded_row(size_t off, uint32_t* scratch) const;

  int src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
  // Scaling: output pixel (x, y) shows source pixel (xmap[x], ymap[y]); -1 is a black bar.
  std::vector<int> xmap_, ymap_;
  SwsContext* sws_ = nullptr;
  int pre_k_ = 1, img_w_ = 0, img_h_ = 0;
  std::vector<uint32_t> pre_, scaled_, canvas_;
  const uint32_t* conv_src_ = nullptr;
  int conv_stride_ = 0;
  int cw_ = 0, ch_ = 0;  // source size of the 4:2:0 steps, plus the black column and row
  std::vector<uint32_t> black_, rows_;  // a black row; two scratch rows a band
  std::vector<int> xidx_;
  std::vector<size_t> yoff_;
  uint8_t* plane_[3] = {nullptr, nullptr, nullptr};
  int linesize_[3] = {0, 0, 0};
};

}  // namespace cl::media
