// Movie decoding through FFmpeg: a movie held in memory is demuxed and
// decoded one video frame per request, converted to 0xAARRGGBB into a
// sprite's surface, and starts over at its end. Animated GIF is the format
// demo images carry; a few other self-contained containers play as well.
//
// A movie comes from an untrusted image, so FFmpeg only ever sees our memory
// reader: no protocol is allowed, every nested open (playlists, manifests,
// concat scripts, external references) is refused, only demuxers of formats
// that hold their own data are accepted, and each call into FFmpeg has a
// time limit after which it is interrupted.
#include "media/avlib.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace cl::plat {

namespace {

constexpr int kMaxMovies = 64;
constexpr size_t kMaxMemoryMovie = size_t(256) << 20;
constexpr int kAvioBuffer = 32768;
// Packets read for one frame at most: a damaged stream cannot stall a frame.
constexpr int kMaxPacketsPerFrame = 4096;
// Demuxers of self-contained formats (FFmpeg's names; "mov,mp4,..." and
// "matroska,webm" are one demuxer each).
constexpr const char* kDemuxers = "gif,avi,mov,mp4,matroska,webm,mpeg";
// Time limits per call into FFmpeg: opening and probing, and one frame.
constexpr auto kOpenLimit = std::chrono::milliseconds(1000);
constexpr auto kFrameLimit = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

// Every URL a demuxer tries to open on its own is refused.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct Movie {
  std::vector<uint8_t> data;
  size_t pos = 0;
  Clock::time_point deadline{};

  AVFormatContext* fmt = nullptr;
  AVIOContext* avio = nullptr;
  AVCodecContext* dec = nullptr;
  int stream = -1;
  bool flushing = false;  // end of input: the decoder is being drained

  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;  // being decoded
  AVFrame* last = nullptr;   // the frame shown last, kept for movies of one frame
  bool still = false;        // one frame only: shown again without decoding
  SwsContext* sws = nullptr;
  int w = 0, h = 0;
  int frames_since_start = 0;

  ~Movie() {
    if (!av::loaded()) return;  // nothing of FFmpeg's was ever made
    close_stream();
    av::av_packet_free(&pkt);
    av::av_frame_free(&frame);
    av::av_frame_free(&last);
    av::sws_freeContext(sws);
  }

  void close_stream() {
    av::avcodec_free_context(&dec);
    av::avformat_close_input(&fmt);
    if (avio) {
      av::av_freep(&avio->buffer);
      av::avio_context_free(&avio);
    }
    stream = -1;
    flushing = false;
  }

  void arm(Clock::duration limit) { deadline = Clock::now() + limit; }
  bool expired() const { return Clock::now() > deadline; }

  static int interrupt_cb(void* opaque) { return static_cast<Movie*>(opaque)->expired() ? 1 : 0; }

  static int read_cb(void* opaque, uint8_t* buf, int size) {
    Movie* m = static_cast<Movie*>(opaque);
    if (m->expired()) return AVERROR_EXIT;
    if (m->pos >= m->data.size()) return AVERROR_EOF;
    size_t n = std::min(size_t(size), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return int(n);
  }

  static int64_t seek_cb(void* opaque, int64_t offset, int whence) {
    Movie* m = static_cast<Movie*>(opaque);
    const int64_t size = int64_t(m->data.size());
    if (m->expired()) return AVERROR_EXIT;
    if (whence & AVSEEK_SIZE) return size;
    int64_t p;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: p = offset; break;
      case SEEK_CUR: p = int64_t(m->pos) + offset; break;
      case SEEK_END: p = size + offset; break;
      default: return -1;
    }
    if (p < 0 || p > size) return -1;
    m->pos = size_t(p);
    return p;
  }

  // Opens demuxer and decoder from the start of the data.
  bool open_stream(std::string& why) {
    close_stream();
    arm(kOpenLimit);
    fmt = av::avformat_alloc_context();
    if (!fmt) return why = "out of memory", false;
    pos = 0;
    auto* buf = static_cast<uint8_t*>(av::av_malloc(kAvioBuffer));
    avio = buf ? av::avio_alloc_context(buf, kAvioBuffer, 0, this, read_cb, nullptr, seek_cb)
               : nullptr;
    if (!avio) {
      av::av_free(buf);
      return why = "out of memory", false;
    }
    fmt->pb = avio;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = refuse_open;
    fmt->interrupt_callback.callback = interrupt_cb;
    fmt->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    av::av_dict_set(&opts, "format_whitelist", kDemuxers, 0);
    av::av_dict_set(&opts, "protocol_whitelist", "", 0);
    av::av_dict_set(&opts, "protocol_blacklist", "ALL", 0);
    av::av_dict_set(&opts, "enable_drefs", "0", 0);  // mov: no external data references
    av::av_dict_set(&opts, "use_absolute_path", "0", 0);
    const int rc = av::avformat_open_input(&fmt, nullptr, nullptr, &opts);  // frees fmt on failure
    av::av_dict_free(&opts);
    if (rc < 0) return why = "not a movie we can show", false;
    // Frames larger than a picture may be are refused before anything decodes them.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* par = fmt->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
          (par->width > kMaxPictureSide || par->height > kMaxPictureSide ||
           int64_t(par->width) * par->height > kMaxPicturePixels))
        return why = "frames too large", false;
    }
    std::vector<AVDictionary*> probe_opts(fmt->nb_streams, nullptr);
    for (AVDictionary*& o : probe_opts) av::av_dict_set_int(&o, "max_pixels", kMaxPicturePixels, 0);
    const int info = av::avformat_find_stream_info(fmt, probe_opts.data());
    for (AVDictionary*& o : probe_opts) av::av_dict_free(&o);
    if (info < 0) return why = "no stream information", false;
    const AVCodec* codec = nullptr;
    stream = av::av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return why = "no video stream", false;
    dec = av::avcodec_alloc_context3(codec);
    if (!dec) return why = "out of memory", false;
    if (av::avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) < 0)
      return why = "bad codec parameters", false;
    dec->max_pixels = kMaxPicturePixels;
    dec->thread_count = 1;  // frames come out in the same order and time on every run
    if (av::avcodec_open2(dec, codec, nullptr) < 0) return why = "cannot open the decoder", false;
    if (expired()) return why = "took too long to open", false;
    return true;
  }

  // The next decoded frame into `frame`; false at the end of the stream or on error.
  bool decode_next() {
    if (!dec) return false;
    arm(kFrameLimit);
    for (int budget = kMaxPacketsPerFrame; budget > 0; --budget) {
      int rc = av::avcodec_receive_frame(dec, frame);
      if (rc == 0) {
        av::av_frame_unref(last);
        av::av_frame_move_ref(last, frame);
        return true;
      }
      if (rc != AVERROR(EAGAIN)) return false;  // drained, or a broken decoder
      if (flushing) return false;
      rc = av::av_read_frame(fmt, pkt);
      if (rc < 0) {
        flushing = true;
        av::avcodec_send_packet(dec, nullptr);
        continue;
      }
      if (pkt->stream_index == stream)
        av::avcodec_send_packet(dec, pkt);  // bad packets are skipped
      av::av_packet_unref(pkt);
    }
    return false;
  }

  bool to_surface(Surface& s) {
    const int fw = last->width, fh = last->height;
    if (fw <= 0 || fh <= 0 || last->format < 0) return false;
    sws = av::sws_getCachedContext(sws, fw, fh, AVPixelFormat(last->format), w, h, AV_PIX_FMT_RGB32,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    if (s.w != w || s.h != h || s.px.size() != size_t(w) * size_t(h)) {
      s.w = w;
      s.h = h;
      s.px.assign(size_t(w) * size_t(h), 0xFF000000u);
    }
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(s.px.data()), nullptr, nullptr, nullptr};
    int stride[4] = {w * 4, 0, 0, 0};
    av::sws_scale(sws, last->data, last->linesize, 0, fh, dst, stride);
    // Transparent movie pixels show as black, which the colour key sees through.
    for (uint32_t& p : s.px) p = (p >> 24) < 128 ? 0xFF000000u : (p | 0xFF000000u);
    s.keyed = true;
    s.has_alpha = false;
    return true;
  }
};

std::vector<std::unique_ptr<Movie>> g_movies;  // handle = index + 1
bool g_unavailable_said = false;

Movie* get(int movie) {
  if (movie <= 0 || movie > int(g_movies.size())) return nullptr;
  return g_movies[size_t(movie - 1)].get();
}

// FFmpeg is loaded on the first movie; without it every movie is left out,
// said once.
bool available() {
  if (av::load()) return true;
  if (!g_unavailable_said) warn("movie left out: FFmpeg is not available (" + av::error() + ")");
  g_unavailable_said = true;
  return false;
}

int open_movie(std::unique_ptr<Movie> m, const std::string& what) {
  size_t slot = 0;
  while (slot < g_movies.size() && g_movies[slot]) ++slot;
  if (slot >= size_t(kMaxMovies)) {
    warn("too many open movies; " + what + " left out");
    return 0;
  }
  m->pkt = av::av_packet_alloc();
  m->frame = av::av_frame_alloc();
  m->last = av::av_frame_alloc();
  std::string why = "out of memory";
  if (!m->pkt || !m->frame || !m->last || !m->open_stream(why)) {
    warn("cannot play movie " + what + ": " + why);
    return 0;
  }
  m->w = m->dec->width;
  m->h = m->dec->height;
  if (m->w <= 0 || m->h <= 0 || m->w > kMaxPictureSide || m->h > kMaxPictureSide ||
      int64_t(m->w) * m->h > kMaxPicturePixels) {
    warn("cannot play movie " + what + ": frame size " + std::to_string(m->w) + "x" +
         std::to_string(m->h) + " is unusable");
    return 0;
  }
  if (slot == g_movies.size()) g_movies.emplace_back();
  g_movies[slot] = std::move(m);
  return int(slot) + 1;
}

}  // namespace

int movie_open_memory(const uint8_t* data, size_t size) {
  if (!data || size == 0) {
    warn("cannot play an empty movie");
    return 0;
  }
  if (size > kMaxMemoryMovie) {
    warn("movie of " + std::to_string(size) + " bytes is too large");
    return 0;
  }
  if (!available()) return 0;
  auto m = std::make_unique<Movie>();
  m->data.assign(data, data + size);
  return open_movie(std::move(m), "from memory");
}

// A file is read into memory first: FFmpeg never opens anything itself.
int movie_open_file(const std::string& path) {
  if (path.empty() || !available()) return 0;
  const std::string what = "\"" + path + "\"";
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  if (size <= 0 || uint64_t(size) > kMaxMemoryMovie) {
    warn("cannot play movie " + what + (size > 0 ? ": too large" : ": cannot read it"));
    return 0;
  }
  auto m = std::make_unique<Movie>();
  m->data.resize(size_t(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(m->data.data()), size)) {
    warn("cannot play movie " + what + ": cannot read it");
    return 0;
  }
  return open_movie(std::move(m), what);
}

int movie_width(int movie) {
  Movie* m = get(movie);
  return m ? m->w : 0;
}

int movie_height(int movie) {
  Movie* m = get(movie);
  return m ? m->h : 0;
}

bool movie_render_next(int movie, int sprite) {
  Movie* m = get(movie);
  Surface* s = sprite_surface(sprite);
  if (!m || !s) return false;
  if (m->still) return m->to_surface(*s);
  bool got = m->decode_next();
  if (!got && m->frames_since_start == 1) {
    // A movie of one frame: keep showing it rather than reopening it every time.
    m->still = true;
    m->close_stream();
    return m->to_surface(*s);
  }
  if (!got && m->frames_since_start > 0) {
    // The end (or a damaged tail): start over from the first frame.
    std::string why;
    if (m->open_stream(why)) {
      m->frames_since_start = 0;
      got = m->decode_next();
    }
  }
  if (!got) return false;
  ++m->frames_since_start;
  return m->to_surface(*s);
}

void movie_close(int movie) {
  if (get(movie)) g_movies[size_t(movie - 1)].reset();
}

namespace detail {

void movies_close_all() { g_movies.clear(); }

}  // namespace detail

}  // namespace cl::plat
