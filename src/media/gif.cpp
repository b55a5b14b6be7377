// The GIF writer's palettes (see gif.h).
#include "media/gif.h"

#include <cstring>
#include <string>

#include "media/avlib.h"

namespace cl::media {

namespace av = plat::av;

PaletteFilter::~PaletteFilter() {
  if (graph_) av::avfilter_graph_free(&graph_);
  if (in_) av::av_frame_free(&in_);
}

int PaletteFilter::open(int w, int h, int fps) {
  w_ = w;
  h_ = h;
  graph_ = av::avfilter_graph_alloc();
  in_ = av::av_frame_alloc();
  if (!graph_ || !in_) return AVERROR(ENOMEM);
  graph_->nb_threads = 1;  // neither filter runs slices; the encoder's worker is the thread
  // 0xAARRGGBB words in memory are FFmpeg's native-endian RGB32, the format palettegen takes.
  const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                           ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_RGB32)) + ":time_base=1/" +
                           std::to_string(fps) + ":pixel_aspect=1/1";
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
  const std::string graph = std::string(
                                "[in]split[a][b];[a]palettegen=stats_mode=single[p];"
                                "[b][p]paletteuse=new=1:dither=") +
                            kGifDither + "[out]";
  e = av::avfilter_graph_parse_ptr(graph_, graph.c_str(), &inputs, &outputs, nullptr);
  av::avfilter_inout_free(&outputs);
  av::avfilter_inout_free(&inputs);
  if (e < 0) return e;
  if ((e = av::avfilter_graph_config(graph_, nullptr)) < 0) return e;
  in_->format = AV_PIX_FMT_RGB32;
  in_->width = w;
  in_->height = h;
  in_->sample_aspect_ratio = AVRational{1, 1};
  return av::av_frame_get_buffer(in_, 0);
}

int PaletteFilter::add(const uint32_t* px) {
  if (!px) return av::av_buffersrc_add_frame_flags(src_, nullptr, 0);
  // The filters may still hold the last frame: then this makes a new buffer.
  int e = av::av_frame_make_writable(in_);
  if (e < 0) return e;
  for (int y = 0; y < h_; ++y)
    std::memcpy(in_->data[0] + size_t(y) * size_t(in_->linesize[0]), px + size_t(y) * size_t(w_),
                size_t(w_) * 4);
  in_->pts = pts_++;
  return av::av_buffersrc_add_frame_flags(src_, in_, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int PaletteFilter::take(AVFrame* out) { return av::av_buffersink_get_frame(sink_, out); }

}  // namespace cl::media
