// The GIF writer's palettes: each frame gets its own palette and indices from
// libavfilter's palettegen (one frame's colours, median cut) and paletteuse
// (each pixel to its nearest palette colour, no dithering), the filters that
// the usual per-frame palette command line runs. The indexed frames go to
// FFmpeg's GIF encoder, which does the LZW coding.
#pragma once

#include <cstdint>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace cl::media {

// Dithering measured on the default demo and the examples (bench_export):
// none gave the highest PSNR against the rendered frames and the smallest
// files; error diffusion (sierra2_4a, FFmpeg's default) cost 0.2-0.7 dB and up
// to 7 % in size, ordered dithering several dB and 20-50 %.
inline constexpr const char* kGifDither = "none";

class PaletteFilter {
 public:
  PaletteFilter() = default;
  PaletteFilter(const PaletteFilter&) = delete;
  PaletteFilter& operator=(const PaletteFilter&) = delete;
  ~PaletteFilter();

  // Every call returns FFmpeg's error codes: 0 or more is success.
  // Frames of w x h pixels at fps frames per second; libavfilter must be
  // loaded (plat::av::load_filters).
  int open(int w, int h, int fps);
  // Queues one opaque 0xAARRGGBB frame of w x h pixels, rows packed; nullptr:
  // no more frames.
  int add(const uint32_t* px);
  // The next indexed frame into `out` (which must hold no frame): PAL8, its
  // palette in data[1], pts counting the frames from 0. AVERROR(EAGAIN) while
  // it needs more frames, AVERROR_EOF after the last.
  int take(AVFrame* out);

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  int w_ = 0, h_ = 0;
  int64_t pts_ = 0;
};

}  // namespace cl::media
