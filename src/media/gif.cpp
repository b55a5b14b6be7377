// The GIF writer's palettes (see gif.h).
#include "media/gif.h"

#include <climits>
#include <cstring>
#include <string>

#include "media/avlib.h"

namespace cl::media {

namespace av = plat::av;

PaletteFilter::~PaletteFilter() {
  if (graph_) av::avfilter_graph_free(&graph_);
  if (in_) av::av_frame_free(&in_);
  if (pal_frame_) av::av_frame_free(&pal_frame_);
}

int PaletteFilter::open(int w, int h, int bands) {
  w_ = w;
  h_ = h;
  bands_ = bands;
  cache_.assign(size_t(bands), Band{});
  graph_ = av::avfilter_graph_alloc();
  in_ = av::av_frame_alloc();
  pal_frame_ = av::av_frame_alloc();
  if (!graph_ || !in_ || !pal_frame_) return AVERROR(ENOMEM);
  graph_->nb_threads = 1;  // palettegen runs no slices
  // 0xAARRGGBB words in memory are FFmpeg's native-endian RGB32, the format palettegen takes.
  const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                           ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_RGB32)) +
                           ":time_base=1/1:pixel_aspect=1/1";
  int e = av::avfilter_graph_create_filter(&src_, av::avfilter_get_by_name("buffer"), "in",
                                           args.c_str(), nullptr, graph_);
  if (e < 0) return e;
  e = av::avfilter_graph_create_filter(&sink_, av::avfilter_get_by_name("buffersink"), "out",
                                       nullptr, nullptr, graph_);
  if (e < 0) return e;
  // The open ends of the description: its [in] is our source's output, its [out] our sink's input.
  AVFilterInOut* outputs = av::avfilter_inout_alloc();
  AVFilterInOut* inputs = av::avfilter_inout_alloc();
  if (!outputs || !inputs) {
    av::avfilter_inout_free(&outputs);
    av::avfilter_inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  outputs->name = av::av_strdup("in");
  outputs->filter_ctx = src_;
  inputs->name = av::av_strdup("out");
  inputs->filter_ctx = sink_;
  e = av::avfilter_graph_parse_ptr(graph_, "[in]palettegen=stats_mode=single[out]", &inputs,
                                   &outputs, nullptr);
  av::avfilter_inout_free(&outputs);
  av::avfilter_inout_free(&inputs);
  if (e < 0) return e;
  return av::avfilter_graph_config(graph_, nullptr);
}

int PaletteFilter::palette(const uint32_t* px, uint32_t pal[256]) {
  // palettegen reads the caller's pixels where they are (no copy of a frame
  // that may be 8K) and is done with them when it gives the palette.
  uint8_t* data = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(px));
  in_->buf[0] = av::av_buffer_create(
      data, size_t(w_) * size_t(h_) * 4,
      [](void* self, uint8_t*) { static_cast<PaletteFilter*>(self)->held_ = false; }, this, 0);
  if (!in_->buf[0]) return AVERROR(ENOMEM);
  held_ = true;
  in_->data[0] = data;
  in_->linesize[0] = w_ * 4;
  in_->format = AV_PIX_FMT_RGB32;
  in_->width = w_;
  in_->height = h_;
  in_->sample_aspect_ratio = AVRational{1, 1};
  in_->pts = pts_++;
  int e = av::av_buffersrc_add_frame_flags(src_, in_, 0);  // takes the reference
  av::av_frame_unref(in_);
  if (e < 0) return e;
  if ((e = av::av_buffersink_get_frame(sink_, pal_frame_)) < 0) return e;
  if (held_ || pal_frame_->width * pal_frame_->height != 256) {
    av::av_frame_unref(pal_frame_);
    return AVERROR_BUG;  // not the palettegen this was written for
  }
  // Entries palettegen marks transparent (alpha below half, as paletteuse
  // takes them) are never the nearest colour.
  n_ = 0;
  for (int y = 0, i = 0; y < pal_frame_->height; ++y) {
    const uint32_t* row =
        reinterpret_cast<const uint32_t*>(pal_frame_->data[0] + y * pal_frame_->linesize[0]);
    for (int x = 0; x < pal_frame_->width; ++x, ++i) {
      pal[i] = row[x];
      if ((row[x] >> 24) < 128) continue;
      r_[n_] = int32_t(row[x] >> 16 & 255);
      g_[n_] = int32_t(row[x] >> 8 & 255);
      b_[n_] = int32_t(row[x] & 255);
      idx_[n_++] = uint8_t(i);
    }
  }
  av::av_frame_unref(pal_frame_);
  if (n_ == 0) return AVERROR_BUG;
  if (++stamp_ > 255) {
    stamp_ = 1;
    for (Band& b : cache_) std::memset(b.key, 0, sizeof b.key);
  }
  px_ = px;
  return 0;
}

uint8_t PaletteFilter::nearest(uint32_t c) const {
  const int32_t r = int32_t(c >> 16 & 255), g = int32_t(c >> 8 & 255), b = int32_t(c & 255);
  int best = 0;
  int32_t best_d = INT32_MAX;
  for (int i = 0; i < n_; ++i) {
    const int32_t dr = r - r_[i], dg = g - g_[i], db = b - b_[i];
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return idx_[best];
}

void PaletteFilter::map_band(int band, uint8_t* dst, int stride) {
  Band& cache = cache_[size_t(band)];
  const int y0 = int(int64_t(h_) * band / bands_), y1 = int(int64_t(h_) * (band + 1) / bands_);
  uint32_t last = 0;  // no key: the stamp is never 0
  uint8_t last_index = 0;
  for (int y = y0; y < y1; ++y) {
    const uint32_t* p = px_ + size_t(y) * size_t(w_);
    uint8_t* o = dst + size_t(y) * size_t(stride);
    for (int x = 0; x < w_; ++x) {
      const uint32_t key = (p[x] & 0xFFFFFFu) | stamp_ << 24;
      if (key != last) {
        const size_t slot = ((p[x] & 0xFFFFFFu) * 2654435761u) >> 20;
        if (cache.key[slot] != key) {
          cache.key[slot] = key;
          cache.index[slot] = nearest(p[x]);
        }
        last = key;
        last_index = cache.index[slot];
      }
      o[x] = last_index;
    }
  }
}

}  // namespace cl::media
