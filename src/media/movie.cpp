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
//
// A movie logo is at most the screen, so its frames are held to
// kMaxMovieSide / kMaxMoviePixels, well below a picture's limits; what its
// frames take (decoder frames, the sprite, the copy of the data) comes out of
// the content budget while it is open. Sample tables of MP4 and MOV files
// are read before FFmpeg sees them: a table that claims more entries than
// its box holds, or more samples than the file could store, is refused
// before FFmpeg allocates an index for it.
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
// The hard limit interrupts FFmpeg's reading; the soft one ends the decoding
// of a frame between packets, the last frame shown again instead.
constexpr auto kFrameLimit = std::chrono::milliseconds(250);
constexpr auto kFrameBudget = std::chrono::milliseconds(20);
// Frames of a movie logo: a logo is at most the screen.
constexpr int kMaxMovieSide = 4096;
constexpr int64_t kMaxMoviePixels = int64_t(1) << 21;  // 2 Mpixels: 1920 x 1080 fits
// Bytes of the content budget a movie takes for each pixel of its frames:
// the decoder's frames (references and the one being decoded), the frame
// kept, the sprite and its texture.
constexpr uint64_t kMovieBytesPerPixel = 24;
// Samples of all the tracks of an MP4/MOV file (FFmpeg indexes each one).
constexpr uint64_t kMaxMovieSamples = uint64_t(1) << 21;
// Streams FFmpeg may make for one movie, and how much it probes.
constexpr int kMaxStreams = 16;
constexpr int kProbeBytes = 1 << 20;
constexpr int kProbePackets = 256;

bool movie_size_ok(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxMovieSide && h <= kMaxMovieSide && w * h <= kMaxMoviePixels;
}

using Clock = std::chrono::steady_clock;

// Every URL a demuxer tries to open on its own is refused.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// --- MP4/MOV sample tables, checked before FFmpeg reads them. ---

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t fourcc(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

struct MovScan {
  uint64_t file_size = 0;
  uint64_t samples = 0;  // over all tracks
  int depth = 0;
  std::string why;  // set when the file is refused
  // The track being read: chunks and the samples its chunk map claims.
  uint64_t chunks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk, samples per chunk

  bool refuse(const std::string& w) {
    if (why.empty()) why = w;
    return false;
  }

  // A full box of `count` entries of `entry` bytes after `head` bytes.
  bool table_fits(const uint8_t* p, uint64_t len, uint64_t head, uint64_t entry, uint64_t& count) {
    if (len < head) return refuse("a sample table is cut short");
    count = be32(p + head - 4);
    if (count * entry > len - head) return refuse("a sample table claims more than it holds");
    return true;
  }

  bool samples_add(uint64_t n) {
    samples += n;
    if (samples > kMaxMovieSamples) return refuse("the sample tables claim too many samples");
    return true;
  }

  bool track_end() {
    // Samples the chunk map gives the track's chunks (FFmpeg indexes audio by it).
    uint64_t total = 0;
    for (size_t i = 0; i < stsc.size(); ++i) {
      const uint64_t first = stsc[i].first;
      const uint64_t next = i + 1 < stsc.size() ? stsc[i + 1].first : chunks + 1;
      if (first == 0 || next <= first) continue;
      total += std::min<uint64_t>(next - first, chunks) * stsc[i].second;
      if (total > kMaxMovieSamples) return refuse("the chunk map claims too many samples");
    }
    stsc.clear();
    chunks = 0;
    return true;
  }

  bool leaf(uint32_t type, const uint8_t* p, uint64_t len) {
    uint64_t n = 0;
    switch (type) {
      case fourcc("stts"):
      case fourcc("ctts"): return table_fits(p, len, 8, 8, n);
      case fourcc("stss"):
      case fourcc("stps"): return table_fits(p, len, 8, 4, n);
      case fourcc("stco"):
        if (!table_fits(p, len, 8, 4, n)) return false;
        chunks = n;
        return true;
      case fourcc("co64"):
        if (!table_fits(p, len, 8, 8, n)) return false;
        chunks = n;
        return true;
      case fourcc("stsc"):
        if (!table_fits(p, len, 8, 12, n)) return false;
        for (uint64_t i = 0; i < n; ++i)
          stsc.emplace_back(be32(p + 8 + 12 * i), be32(p + 12 + 12 * i));
        return true;
      case fourcc("elst"): return table_fits(p, len, 8, len && p[0] == 1 ? 20 : 12, n);
      case fourcc("sbgp"): return table_fits(p, len, len && p[0] == 1 ? 16 : 12, 8, n);
      case fourcc("stsz"): {
        if (len < 12) return refuse("a sample table is cut short");
        const uint64_t size = be32(p + 4);
        if (size == 0) {
          if (!table_fits(p, len, 12, 4, n)) return false;
        } else {
          n = be32(p + 8);
          if (n * size > file_size) return refuse("the samples claimed do not fit in the file");
        }
        return samples_add(n);
      }
      case fourcc("stz2"): {
        if (len < 12) return refuse("a sample table is cut short");
        n = be32(p + 8);
        if ((n * (p[7] & 0xFF) + 7) / 8 > len - 12)
          return refuse("a sample table claims more than it holds");
        return samples_add(n);
      }
      case fourcc("trun"): {
        if (len < 8) return refuse("a fragment table is cut short");
        const uint32_t flags = be32(p) & 0xFFFFFF;
        const uint64_t head = 8 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
        const uint64_t entry = 4 * uint64_t(((flags & 0x100) != 0) + ((flags & 0x200) != 0) +
                                            ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
        if (len < head) return refuse("a fragment table is cut short");
        n = be32(p + 4);
        if (n * entry > len - head) return refuse("a fragment table claims more than it holds");
        return samples_add(n);
      }
      case fourcc("cmov"): return refuse("compressed movie headers are not read");
      default: return true;
    }
  }

  // The boxes in [p, p + len); descends into the containers of tracks and fragments.
  bool boxes(const uint8_t* p, uint64_t len) {
    if (++depth > 16) return refuse("boxes nested too deeply");
    while (len >= 8) {
      uint64_t size = be32(p);
      const uint32_t type = be32(p + 4);
      uint64_t head = 8;
      if (size == 1) {
        if (len < 16) break;
        size = uint64_t(be32(p + 8)) << 32 | be32(p + 12);
        head = 16;
      } else if (size == 0) {
        size = len;
      }
      if (size < head) break;      // not a box: FFmpeg decides
      size = std::min(size, len);  // a box cut short is read as far as it goes
      const uint8_t* body = p + head;
      const uint64_t blen = size - head;
      bool ok;
      switch (type) {
        case fourcc("moov"):
        case fourcc("mdia"):
        case fourcc("minf"):
        case fourcc("stbl"):
        case fourcc("edts"):
        case fourcc("mvex"):
        case fourcc("moof"):
        case fourcc("traf"): ok = boxes(body, blen); break;
        case fourcc("trak"): ok = boxes(body, blen) && track_end(); break;
        default: ok = leaf(type, body, blen);
      }
      if (!ok) return false;
      p += size;
      len -= size;
    }
    --depth;
    return true;
  }
};

// Whether an MP4/MOV file's tables can be indexed (any other data passes).
bool mov_tables_ok(const std::vector<uint8_t>& d, std::string& why) {
  MovScan s;
  s.file_size = d.size();
  if (s.boxes(d.data(), d.size())) return true;
  why = s.why;
  return false;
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
  uint64_t share = 0;  // taken from the content budget

  ~Movie() {
    content_give(share);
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
    av::av_dict_set_int(&opts, "max_streams", kMaxStreams, 0);
    av::av_dict_set_int(&opts, "probesize",
                        std::min<int64_t>(kProbeBytes, std::max<size_t>(data.size(), 32)), 0);
    av::av_dict_set_int(&opts, "max_probe_packets", kProbePackets, 0);
    av::av_dict_set_int(&opts, "max_index_size",
                        int64_t(std::min<size_t>(data.size(), size_t(1) << 20)), 0);
    const int rc = av::avformat_open_input(&fmt, nullptr, nullptr, &opts);  // frees fmt on failure
    av::av_dict_free(&opts);
    if (rc < 0) return why = "not a movie we can show", false;
    // Frames larger than a logo may be are refused before anything decodes them.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* par = fmt->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width != 0 || par->height != 0) &&
          !movie_size_ok(par->width, par->height))
        return why = frames_too_large(par->width, par->height), false;
    }
    std::vector<AVDictionary*> probe_opts(fmt->nb_streams, nullptr);
    for (AVDictionary*& o : probe_opts) {
      av::av_dict_set_int(&o, "max_pixels", kMaxMoviePixels, 0);
      av::av_dict_set_int(&o, "threads", 1, 0);
    }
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
    dec->max_pixels = kMaxMoviePixels;
    dec->thread_count = 1;  // frames come out in the same order and time on every run
    if (av::avcodec_open2(dec, codec, nullptr) < 0) return why = "cannot open the decoder", false;
    if (expired()) return why = "took too long to open", false;
    return true;
  }

  static std::string frames_too_large(int64_t fw, int64_t fh) {
    return "frames of " + std::to_string(fw) + " x " + std::to_string(fh) +
           " are larger than a logo may be (" + std::to_string(kMaxMovieSide) + " a side, " +
           std::to_string(kMaxMoviePixels) + " pixels)";
  }

  enum class Next { Frame, Kept, End };

  // The next decoded frame into `last`. Past the frame's budget the decoding
  // stops between packets and the frame shown last is kept (Kept); it goes
  // on from there on the next call. End at the end of the stream or on error.
  Next decode_next() {
    if (!dec) return Next::End;
    const Clock::time_point start = Clock::now();
    arm(kFrameLimit);
    for (int budget = kMaxPacketsPerFrame; budget > 0; --budget) {
      int rc = av::avcodec_receive_frame(dec, frame);
      if (rc == 0) {
        if (!movie_size_ok(frame->width, frame->height)) {
          av::av_frame_unref(frame);  // a frame larger than the stream said: skipped
          continue;
        }
        av::av_frame_unref(last);
        av::av_frame_move_ref(last, frame);
        return Next::Frame;
      }
      if (rc != AVERROR(EAGAIN)) return Next::End;  // drained, or a broken decoder
      if (flushing) return Next::End;
      if (Clock::now() - start > kFrameBudget) return Next::Kept;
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
    return Next::End;
  }

  bool to_surface(Surface& s) {
    const int fw = last->width, fh = last->height;
    if (fw == 0 && fh == 0 && !last->data[0]) return true;  // nothing decoded yet: as it was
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
  if (m->pkt && m->frame && m->last && !mov_tables_ok(m->data, why)) {
    warn("cannot play movie " + what + ": " + why);
    return 0;
  }
  if (!m->pkt || !m->frame || !m->last || !m->open_stream(why)) {
    warn("cannot play movie " + what + ": " + why);
    return 0;
  }
  m->w = m->dec->width;
  m->h = m->dec->height;
  if (!movie_size_ok(m->w, m->h)) {
    warn("cannot play movie " + what + ": frame size " + std::to_string(m->w) + "x" +
         std::to_string(m->h) + " is unusable");
    return 0;
  }
  const uint64_t share = uint64_t(m->w) * uint64_t(m->h) * kMovieBytesPerPixel + m->data.size();
  if (!content_take(share)) {
    warn("cannot play movie " + what + ": its frames do not fit in the content budget of " +
         content_budget_text());
    return 0;
  }
  m->share = share;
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
  using Next = Movie::Next;
  Next got = m->decode_next();
  if (got == Next::End && m->frames_since_start == 1) {
    // A movie of one frame: keep showing it rather than reopening it every time.
    m->still = true;
    m->close_stream();
    return m->to_surface(*s);
  }
  if (got == Next::End && m->frames_since_start > 0) {
    // The end (or a damaged tail): start over from the first frame.
    std::string why;
    if (m->open_stream(why)) {
      m->frames_since_start = 0;
      got = m->decode_next();
    }
  }
  if (got == Next::End) return false;
  if (got == Next::Frame) ++m->frames_since_start;
  return m->to_surface(*s);
}

void movie_close(int movie) {
  if (get(movie)) g_movies[size_t(movie - 1)].reset();
}

namespace detail {

void movies_close_all() { g_movies.clear(); }

}  // namespace detail

}  // namespace cl::plat
