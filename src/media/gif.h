// The GIF writer's palettes: each frame gets its own palette from libavfilter's
// palettegen (the frame's colours, median cut; the filter the usual per-frame
// palette command line runs) and each pixel the index of its nearest palette
// colour, without dithering. The indexed frames go to FFmpeg's GIF encoder,
// which does the LZW coding.
//
// Dithering was measured on the default demo and the examples (bench_export,
// BM_GifDither): none gave the highest PSNR against the rendered frames and the
// smallest files; error diffusion (sierra2_4a, FFmpeg's default; Floyd-Steinberg)
// cost 0.15-0.7 dB and up to 7 % in size, ordered dithering 2-21 dB and 2-56 %. Without
// dithering paletteuse is a nearest-colour search, done here: in row bands on
// the encoder's helper threads, and with no copies of the frame (paletteuse
// keeps two, 265 MB at 7680 x 4320).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace cl::media {

class PaletteFilter {
 public:
  PaletteFilter() = default;
  PaletteFilter(const PaletteFilter&) = delete;
  PaletteFilter& operator=(const PaletteFilter&) = delete;
  ~PaletteFilter();

  // Frames of w x h pixels, mapped in `bands` row bands; libavfilter must be
  // loaded (plat::av::load_filters). FFmpeg's error codes: 0 or more is success.
  int open(int w, int h, int bands);
  // The palette of one opaque 0xAARRGGBB frame of w x h pixels, rows packed, into
  // pal (its reserved transparent entry included, as palettegen gives it). The
  // frame must stay unchanged until the bands are mapped.
  int palette(const uint32_t* px, uint32_t pal[256]);
  // One band's rows of the frame as palette indices into dst (rows `stride`
  // bytes apart). Bands may run at once on different threads.
  void map_band(int band, uint8_t* dst, int stride);

 private:
  // A few recent colours of a band and their indices; a key holds the colour's
  // 24 bits and, in the top 8, the frame's stamp (0: empty).
  static constexpr size_t kCache = 4096;
  struct Band {
    uint32_t key[kCache];
    uint8_t index[kCache];
  };
  uint8_t nearest(uint32_t c) const;

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* pal_frame_ = nullptr;
  int w_ = 0, h_ = 0, bands_ = 1;
  int64_t pts_ = 0;
  bool held_ = false;  // palettegen holds the caller's frame
  const uint32_t* px_ = nullptr;
  // The opaque palette entries, a channel an array, and their indices.
  int n_ = 0;
  int32_t r_[256] = {}, g_[256] = {}, b_[256] = {};
  uint8_t idx_[256] = {};
  uint32_t stamp_ = 0;
  std::vector<Band> cache_;
};

}  // namespace cl::media
