// Frames to the pictures the encoders take: the scaling (nearest neighbour
// for whole-number factors, swscale's area filter after a nearest-neighbour
// enlargement otherwise, centred between black bars) and the colour
// conversion to BT.709 limited range 4:2:0, or an RGB canvas for GIF.
// Each frame's work is a few steps, each split into row bands that may run
// on several threads at once; the area filter's bands each have a swscale
// context of their own and give exactly the rows one context would.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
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
  // into req_w x req_h (0: the source size); yuv: 4:2:0 planes, else the
  // canvas. filter_bands: how many parts the area filter runs in (as many
  // tasks as threads share it, a few more for balance). False when swscale
  // cannot take the sizes.
  bool plan(int src_w, int src_h, int req_w, int req_h, int out_w, int out_h, bool yuv,
            int filter_bands = 1);
  // One frame (src_w x src_h pixels, with a row and 64 pixels of slack for
  // swscale): begin points at it; then the tasks of each step run, in any
  // order and on any threads, each step after the one before has finished:
  // 0 the nearest-neighbour enlargement, 1 the area filter, 2 the 4:2:0
  // planes (or the canvas). A step may have no tasks.
  static constexpr int kSteps = 3;
  void begin(const uint32_t* frame);
  int tasks(int step) const;
  void run(int step, int task);
  // False once a filter task has failed (swscale out of memory) since begin.
  bool ok() const { return !failed_; }
  // True when begin only points at the frame (whole-number factors): it then
  // needs no slack and must stay unchanged while the bands run.
  bool reads_frame_in_place() const { return filters_.empty(); }
  // Where yuv_band writes: the Y, U and V planes.
  void set_planes(uint8_t* const plane[3], const int linesize[3]);

  const std::vector<uint32_t>& canvas() const { return canvas_; }

 private:
  // Step 0: source rows of the band, each k times wider and repeated k times.
  void enlarge_band(int band);
  // Step 1: rows of the filtered image, by the band's own swscale context.
  void filter_band(int band);
  // Step 2, 4:2:0: each output row pair gathers its source pixels (through two
  // rows of the band's own, with the black column) and converts them.
  void yuv_band(int band);
  // Step 2, GIF: the band's rows of the canvas (opaque, black bars).
  void rgb_band(int band);
  void release();
  void plan_yuv(int sw, int sh);
  void band_rows(int band, int& y0, int& y1) const;
  const uint32_t* src_row(int y) const;
  const uint32_t* padded_row(size_t off, uint32_t* scratch) const;

  int src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
  // Scaling: output pixel (x, y) shows source pixel (xmap[x], ymap[y]); -1 is a black bar.
  std::vector<int> xmap_, ymap_;
  // The area filter: one swscale context and frame pair per band (the
  // frames only point at our buffers).
  struct Filter {
    SwsContext* sws = nullptr;
    AVFrame* in = nullptr;
    AVFrame* out = nullptr;
    int y0 = 0, rows = 0;
  };
  std::vector<Filter> filters_;
  bool yuv_ = true;
  std::atomic<bool> failed_{false};
  int pre_k_ = 1, img_w_ = 0, img_h_ = 0;
  const uint32_t* frame_ = nullptr;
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
