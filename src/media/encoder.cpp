// Video files through FFmpeg's libraries (see encoder.h).
//
// The caller's thread only copies each frame and its audio into a small ring
// of slots allocated up front (for the largest frames, one slot: it converts
// the frame itself instead of copying it). A convert thread scales and converts
// each frame into one of two pictures while the encode thread sends the other
// to the encoder and muxes. The scaling and colour conversion (convert.cpp) are
// steps split into row bands, run by the convert thread and helpers (--threads
// in all); GIF palettes come from gif.cpp (libavfilter); the encoders run their own threads.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/avlib.h"
#include "media/convert.h"
#include "media/encoder.h"
#include "media/gif.h"

namespace cl::plat {

namespace {

// ---------------------------------------------------------------------------
// FFmpeg's log: nothing is printed; the last error line is kept for our message.
// ---------------------------------------------------------------------------

std::mutex g_log_mu;
std::string g_log_last;

void log_callback(void*, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;
  va_list copy;
  va_copy(copy, vl);
  av::av_log_format_line2(nullptr, level, fmt, copy, line, sizeof line, &prefix);
  va_end(copy);
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return;
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log_last = s;
}

// Opens FFmpeg (once) and keeps its log to ourselves. False with why not.
bool ffmpeg_ready(std::string& why) {
  if (!av::load()) {
    why = "FFmpeg is not available (" + av::error() + ")";
    return false;
  }
  static std::once_flag once;
  std::call_once(once, [] { av::av_log_set_callback(log_callback); });
  return true;
}

std::string take_log_line() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  std::string s;
  s.swap(g_log_last);
  return s;
}

std::string av_error(int e) {
  char b[AV_ERROR_MAX_STRING_SIZE] = {};
  av::av_strerror(e, b, sizeof b);
  std::string log = take_log_line();
  return log.empty() ? std::string(b) : std::string(b) + " (" + log + ")";
}

// ---------------------------------------------------------------------------
// What each format uses
// ---------------------------------------------------------------------------

struct FormatInfo {
  const char* muxer;
  const char* video;
  const char* audio;  // nullptr: no audio
  int audio_rate;
};

FormatInfo info_of(VideoFormat f) {
  switch (f) {
    case VideoFormat::MP4: return {"mp4", "libx264", "aac", 44100};
    case VideoFormat::WebM: return {"webm", "libvpx-vp9", "libopus", 48000};  // Opus runs at 48 kHz
    case VideoFormat::MKV: return {"matroska", "libx264", "flac", 44100};
    case VideoFormat::GIF: return {"gif", "gif", nullptr, 0};
  }
  return {"mp4", "libx264", "aac", 44100};
}

constexpr const char* kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                        "fast",      "medium",    "slow",     "slower",
                                        "veryslow",  "placebo"};
// Defaults chosen so that the default demo looks clean and encodes well above real time.
constexpr const char* kX264DefaultPreset = "veryfast";
constexpr int kX264DefaultCrf = 18;
constexpr const char* kX264DefaultParams = "b-adapt=0:rc-lookahead=";
// Above 2560 x 1440 a frame is encoded one at a time, its slices in parallel: frame
// threads and B-frames would each hold several large frames (a 4K export took
// 1.6 GB, an 8K one 6 GB), and our default lookahead is cut to what fits
// kX264LookaheadBytes of 4:2:0 frames.
constexpr int64_t kX264FrameThreadsMaxPixels = int64_t(2560) * 1440;
constexpr int64_t kX264LookaheadBytes = int64_t(40) << 20;
constexpr int kX264DefaultLookahead = 5;
constexpr int kVp9DefaultCrf = 30;
// Above 2560 x 1440 libvpx's look-ahead (25 frames by default, each copied, with
// its statistics) is cut to what fits this many bytes of 4:2:0 frames.
constexpr int64_t kVp9LagMaxPixels = int64_t(2560) * 1440;
constexpr int64_t kVp9LagBytes = int64_t(40) << 20;
constexpr int kVp9DefaultSpeed = 5;
constexpr int kVp9MaxGoodSpeed = 5;

bool is_yuv(VideoFormat f) { return f != VideoFormat::GIF; }

int default_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(std::min(n, 64u));
}

// ---------------------------------------------------------------------------
// A few helper threads that share a job split into numbered tasks.
// ---------------------------------------------------------------------------

class Pool {
 public:
  explicit Pool(int helpers) {
    for (int i = 0; i < helpers; ++i)
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "cl-convert");
        loop();
      });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Runs fn(ctx, 0 .. tasks-1) on the helpers and the calling thread; returns when all are done.
  void run(int tasks, void (*fn)(void*, int), void* ctx) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      fn_ = fn;
      ctx_ = ctx;
      tasks_.store(tasks);
      next_.store(0);
      done_ = 0;
      ++generation_;
    }
    cv_.notify_all();
    int mine = work();
    std::unique_lock<std::mutex> lock(mu_);
    done_ += mine;
    done_cv_.wait(lock, [&] { return done_ >= tasks_.load(); });
  }

 private:
  int work() {
    int n = 0;
    for (int t; (t = next_.fetch_add(1)) < tasks_.load(); ++n) fn_(ctx_, t);
    return n;
  }
  void loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      lock.unlock();
      int n = work();
      lock.lock();
      done_ += n;
      if (done_ >= tasks_.load()) done_cv_.notify_all();
    }
  }
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  bool quit_ = false;
  uint64_t generation_ = 0;
  void (*fn_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  std::atomic<int> tasks_{0};  // read by helpers still finishing the run before
  int done_ = 0;
  std::atomic<int> next_{0};
};

// ---------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------

struct Slot {
  std::vector<uint32_t> px;
  std::vector<int16_t> audio;
  int audio_frames = 0;
};

// The ring holds up to six frames, fewer when they are large: at most
// kRingBytes of slots (two at 4K UHD), but always one (the caller renders the
// next frame while the worker encodes it).
constexpr int kQueue = 6;
constexpr size_t kRingBytes = size_t(96) << 20;

int ring_slots(int w, int h) {
  const size_t slot = (size_t(w) * size_t(h + 1) + 64) * 4;
  return int(std::clamp<size_t>(kRingBytes / slot, 1, kQueue));
}

class Writer final : public VideoWriter {
 public:
  ~Writer() override {
    stop_worker();
    if (fmt_ && fmt_->pb && own_io_) av::avio_closep(&fmt_->pb);
    av::avcodec_free_context(&venc_);
    av::avcodec_free_context(&aenc_);
    for (AVFrame*& f : vframes_) av::av_frame_free(&f);
    av::av_frame_free(&aframe_);
    av::av_packet_free(&pkt_);
    av::swr_free(&swr_);
    av::avformat_free_context(fmt_);
  }

  bool open(const std::string& path, const VideoSettings& s, std::string& err);

  bool add(const Surface& frame, const int16_t* audio, int audio_frames) override {
    if (frame.w != s_.src_w || frame.h != s_.src_h) return fail_caller("frame size changed");
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return filled_ - encoded_ < int64_t(slots_.size()) || failed_; });
    if (failed_) return false;
    Slot& slot = slot_of(filled_);
    lock.unlock();
    if (direct_) {
      if (!convert(frame.px.data(), vframes_[0])) return false;
    } else {
      std::memcpy(slot.px.data(), frame.px.data(), frame.px.size() * 4);
    }
    const int n = has_audio_ ? std::max(0, audio_frames) : 0;
    if (slot.audio.size() < size_t(n) * 2) slot.audio.resize(size_t(n) * 2);
    if (n) std::memcpy(slot.audio.data(), audio, size_t(n) * 4);
    slot.audio_frames = n;
    lock.lock();
    ++filled_;
    if (direct_) converted_ = filled_;
    cv_.notify_all();
    return true;
  }

  bool finish() override {
    stop_worker();
    if (failed_) return false;
    if (has_audio_ && !flush_audio()) return false;
    if (!encode_video(nullptr)) return false;
    if (has_audio_ && !encode_audio(nullptr)) return false;
    int e = av::av_write_trailer(fmt_);
    if (e < 0) return fail("cannot finish the file: " + av_error(e));
    e = av::avio_closep(&fmt_->pb);
    if (e < 0) return fail("cannot write the file: " + av_error(e));
    return true;
  }

  std::string error() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }

 private:
  bool fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!failed_) error_ = why;
    failed_ = true;
    cv_.notify_all();
    return false;
  }
  bool fail_caller(const std::string& why) { return fail(why); }

  void stop_worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (converter_.joinable()) converter_.join();
    if (worker_.joinable()) worker_.join();
  }

  Slot& slot_of(int64_t frame) { return slots_[size_t(frame % int64_t(slots_.size()))]; }

  // The convert thread: frame `converted_` from its slot into the picture the
  // encode thread is not sending.
  void convert_loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] {
        return (converted_ < filled_ && converted_ - encoded_ < 2) ||
               (closing_ && converted_ == filled_);
      });
      if (converted_ == filled_) return;
      const int64_t n = converted_;
      const bool skip = failed_;
      lock.unlock();
      if (!skip) {
        AVFrame* f = vframes_[n % 2];
        if (convert(slot_of(n).px.data(), f) && !is_yuv(s_.format)) gif_frame(f);
      }
      lock.lock();
      ++converted_;
      cv_.notify_all();
    }
  }

  // The encode thread: sends the converted pictures and their audio, in order.
  void encode_loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return encoded_ < converted_ || (closing_ && encoded_ == filled_); });
      if (encoded_ == converted_) return;
      const int64_t n = encoded_;
      const bool skip = failed_;
      lock.unlock();
      if (!skip) encode(vframes_[direct_ ? 0 : n % 2], slot_of(n));
      lock.lock();
      ++encoded_;
      cv_.notify_all();
    }
  }

  // Scales and converts the frame into f (4:2:0 planes) or the GIF canvas,
  // each step's bands on the helpers and this thread.
  bool convert(const uint32_t* px, AVFrame* f) {
    int e = av::av_frame_make_writable(f);
    if (e < 0) return fail("out of memory: " + av_error(e));
    if (is_yuv(s_.format)) conv_.set_planes(f->data, f->linesize);
    conv_.begin(px);
    for (int step = 0; step < media::FrameConverter::kSteps; ++step) {
      if (conv_.tasks(step) == 0) continue;
      current_step_ = step;
      pool_->run(
          conv_.tasks(step),
          [](void* w, int task) {
            Writer* self = static_cast<Writer*>(w);
            self->conv_.run(self->current_step_, task);
          },
          this);
    }
    if (!conv_.ok()) return fail("scaling failed: " + take_log_line());
    return true;
  }

  void encode(AVFrame* f, const Slot& slot) {
    f->pts = next_pts_++;
    if (!encode_video(f)) return;
    if (has_audio_ && slot.audio_frames > 0 && !feed_audio(slot.audio.data(), slot.audio_frames))
      return;
  }

  // The canvas's palette into f, and its pixels as indices, in bands.
  bool gif_frame(AVFrame* f) {
    const int e = gif_.palette(conv_.canvas().data(), reinterpret_cast<uint32_t*>(f->data[1]));
    if (e < 0) return fail("GIF palette failed: " + av_error(e));
    gif_target_ = f;
    pool_->run(
        gif_bands_,
        [](void* c, int band) {
          Writer* w = static_cast<Writer*>(c);
          w->gif_.map_band(band, w->gif_target_->data[0], w->gif_target_->linesize[0]);
        },
        this);
    return true;
  }

  bool drain(AVCodecContext* enc, AVStream* st) {
    while (true) {
      int e = av::avcodec_receive_packet(enc, pkt_);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
      if (e < 0) return fail("encoding failed: " + av_error(e));
      av::av_packet_rescale_ts(pkt_, enc->time_base, st->time_base);
      pkt_->stream_index = st->index;
      e = av::av_interleaved_write_frame(fmt_, pkt_);
      if (e < 0) return fail("cannot write the file: " + av_error(e));
    }
  }

  bool encode_video(const AVFrame* f) {
    int e = av::avcodec_send_frame(venc_, f);
    if (e < 0 && e != AVERROR_EOF) return fail("video encoding failed: " + av_error(e));
    return drain(venc_, vst_);
  }

  bool encode_audio(const AVFrame* f) {
    int e = av::avcodec_send_frame(aenc_, f);
    if (e < 0 && e != AVERROR_EOF) return fail("audio encoding failed: " + av_error(e));
    return drain(aenc_, ast_);
  }

  // Appends 44.1 kHz audio (resampled when the encoder runs at another rate)
  // and encodes every whole encoder frame.
  bool feed_audio(const int16_t* in, int frames) {
    if (swr_) {
      const int room = av::swr_get_out_samples(swr_, frames);
      if (room > 0) {
        if (resampled_.size() < size_t(room) * 2) resampled_.resize(size_t(room) * 2);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(resampled_.data())};
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
        const int got = av::swr_convert(swr_, out, room, in ? src : nullptr, in ? frames : 0);
        if (got < 0) return fail("audio resampling failed: " + av_error(got));
        pending_.insert(pending_.end(), resampled_.begin(),
                        resampled_.begin() + ptrdiff_t(got) * 2);
      }
    } else if (in) {
      pending_.insert(pending_.end(), in, in + ptrdiff_t(frames) * 2);
    }
    return encode_pending(false);
  }

  bool encode_pending(bool last) {
    size_t at = 0;
    const size_t have = pending_.size() / 2;
    while (have - at >= size_t(afs_) || (last && have > at)) {
      const int n = int(std::min(have - at, size_t(afs_)));
      int e = av::av_frame_make_writable(aframe_);
      if (e < 0) return fail("out of memory: " + av_error(e));
      aframe_->nb_samples = n;
      const int16_t* p = pending_.data() + at * 2;
      if (aenc_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
        float* l = reinterpret_cast<float*>(aframe_->data[0]);
        float* r = reinterpret_cast<float*>(aframe_->data[1]);
        for (int i = 0; i < n; ++i) {
          l[i] = float(p[2 * i]) / 32768.0f;
          r[i] = float(p[2 * i + 1]) / 32768.0f;
        }
      } else {
        std::memcpy(aframe_->data[0], p, size_t(n) * 4);
      }
      aframe_->pts = apts_;
      apts_ += n;
      if (!encode_audio(aframe_)) return false;
      at += size_t(n);
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at) * 2);
    return true;
  }

  bool flush_audio() {
    if (swr_ && !feed_audio(nullptr, 0)) return false;
    return encode_pending(true);
  }

  bool open_video(const FormatInfo& fi, std::string& err);
  bool alloc_picture(AVFrame*& f, std::string& err);
  bool open_audio(const FormatInfo& fi, std::string& err);

  VideoSettings s_;
  int out_w_ = 0, out_h_ = 0;
  AVFormatContext* fmt_ = nullptr;
  bool own_io_ = false;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  // The pictures the encoder is sent: the convert thread fills one while the encode
  // thread sends the other (one only when add() converts).
  AVFrame* vframes_[2] = {nullptr, nullptr};
  AVFrame* aframe_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwrContext* swr_ = nullptr;
  bool has_audio_ = false;
  int afs_ = 1024;  // samples per audio frame
  int64_t next_pts_ = 0, apts_ = 0;
  std::vector<int16_t> pending_, resampled_;

  media::FrameConverter conv_;     // scaling and colour conversion
  int current_step_ = 0;           // the converter's step the pool runs
  media::PaletteFilter gif_;       // GIF palettes and indices
  int gif_bands_ = 1;              // row bands the indices are mapped in
  AVFrame* gif_target_ = nullptr;  // the picture they are mapped into
  std::unique_ptr<Pool> pool_;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // any of the counts below changed, or a failure
  std::vector<Slot> slots_;
  // Frames handed in, converted and encoded so far; frame n uses slot n % slots.
  int64_t filled_ = 0, converted_ = 0, encoded_ = 0;
  // One slot (the largest frames) converted straight from the caller's frame
  // into vframe_, the slot holding only the audio: no copy of the frame.
  bool direct_ = false;
  bool closing_ = false, failed_ = false;
  std::string error_;
  std::thread converter_, worker_;
};

bool Writer::open_video(const FormatInfo& fi, std::string& err) {
  const AVCodec* vc = av::avcodec_find_encoder_by_name(fi.video);
  if (!vc) {
    err = std::string("this FFmpeg has no ") + fi.video + " encoder";
    return false;
  }
  vst_ = av::avformat_new_stream(fmt_, nullptr);
  venc_ = av::avcodec_alloc_context3(vc);
  if (!vst_ || !venc_) {
    err = "out of memory";
    return false;
  }
  venc_->width = out_w_;
  venc_->height = out_h_;
  venc_->time_base = AVRational{1, s_.fps};
  venc_->framerate = AVRational{s_.fps, 1};
  venc_->sample_aspect_ratio = AVRational{1, 1};
  venc_->thread_count = s_.threads > 0 ? s_.threads : default_threads();
  if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opt = nullptr;
  if (s_.format == VideoFormat::GIF) {
    venc_->pix_fmt = AV_PIX_FMT_PAL8;
  } else {
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    venc_->colorspace = AVCOL_SPC_BT709;
    venc_->color_primaries = AVCOL_PRI_BT709;
    venc_->color_trc = AVCOL_TRC_BT709;
    venc_->color_range = AVCOL_RANGE_MPEG;
    if (s_.format == VideoFormat::WebM) {
      venc_->bit_rate = 0;  // constant quality
      av::av_dict_set_int(&opt, "crf", s_.crf >= 0 ? s_.crf : kVp9DefaultCrf, 0);
      const std::string& p = s_.preset;
      if (p == "good" || p == "best" || p == "realtime") {
        av::av_dict_set(&opt, "deadline", p.c_str(), 0);
        av::av_dict_set_int(&opt, "cpu-used", p == "realtime" ? 8 : kVp9DefaultSpeed, 0);
      } else {
        // libvpx's good deadline stops at speed 5 (6 to 8 encode as 5 does): the faster
        // speeds are the realtime deadline's.
        const int speed = p.empty() ? kVp9DefaultSpeed : p[0] - '0';
        av::av_dict_set(&opt, "deadline", speed > kVp9MaxGoodSpeed ? "realtime" : "good", 0);
        av::av_dict_set_int(&opt, "cpu-used", speed, 0);
      }
      av::av_dict_set(&opt, "row-mt", "1", 0);
      if (const int64_t px = int64_t(out_w_) * out_h_; px > kVp9LagMaxPixels)
        av::av_dict_set_int(&opt, "lag-in-frames",
                            std::clamp<int64_t>(kVp9LagBytes / (px * 3 / 2), 0, 25), 0);
      av::av_dict_set(&opt, "tile-columns", "6", 0);  // libvpx keeps it to what the width allows
    } else {
      av::av_dict_set(&opt, "preset", s_.preset.empty() ? kX264DefaultPreset : s_.preset.c_str(),
                      0);
      av::av_dict_set_int(&opt, "crf", s_.crf >= 0 ? s_.crf : kX264DefaultCrf, 0);
      // Our default also shortens the lookahead, which otherwise runs on one thread and
      // holds large frames back; a preset asked for is used as it is.
      const int64_t px = int64_t(out_w_) * out_h_;
      const bool sliced = px > kX264FrameThreadsMaxPixels;
      std::string params;
      if (s_.preset.empty())
        params = kX264DefaultParams +
                 std::to_string(sliced ? std::clamp<int64_t>(kX264LookaheadBytes / (px * 3 / 2), 0,
                                                             kX264DefaultLookahead)
                                       : kX264DefaultLookahead);
      if (sliced) params += std::string(params.empty() ? "" : ":") + "sliced-threads=1:bframes=0";
      if (!params.empty()) av::av_dict_set(&opt, "x264-params", params.c_str(), 0);
    }
  }
  int e = av::avcodec_open2(venc_, vc, &opt);
  av::av_dict_free(&opt);
  if (e < 0) {
    err = std::string("cannot start the ") + fi.video + " encoder: " + av_error(e);
    return false;
  }
  av::avcodec_parameters_from_context(vst_->codecpar, venc_);
  vst_->time_base = venc_->time_base;
  vst_->avg_frame_rate = AVRational{s_.fps, 1};
  vst_->r_frame_rate = AVRational{s_.fps, 1};
  if (!alloc_picture(vframes_[0], err)) return false;
  return true;
}

bool Writer::alloc_picture(AVFrame*& f, std::string& err) {
  f = av::av_frame_alloc();
  if (!f) {
    err = "out of memory";
    return false;
  }
  f->format = venc_->pix_fmt;
  f->width = out_w_;
  f->height = out_h_;
  f->color_range = venc_->color_range;
  f->colorspace = venc_->colorspace;
  f->color_primaries = venc_->color_primaries;
  f->color_trc = venc_->color_trc;
  if (const int e = av::av_frame_get_buffer(f, 0); e < 0) {
    err = "out of memory: " + av_error(e);
    return false;
  }
  return true;
}

bool Writer::open_audio(const FormatInfo& fi, std::string& err) {
  const AVCodec* ac = av::avcodec_find_encoder_by_name(fi.audio);
  if (!ac) {
    err = std::string("this FFmpeg has no ") + fi.audio + " encoder";
    return false;
  }
  ast_ = av::avformat_new_stream(fmt_, nullptr);
  aenc_ = av::avcodec_alloc_context3(ac);
  if (!ast_ || !aenc_) {
    err = "out of memory";
    return false;
  }
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av::av_channel_layout_copy(&aenc_->ch_layout, &stereo);
  aenc_->sample_rate = fi.audio_rate;
  aenc_->time_base = AVRational{1, fi.audio_rate};
  aenc_->sample_fmt = s_.format == VideoFormat::MP4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  if (s_.format == VideoFormat::MP4) aenc_->bit_rate = 192000;
  if (s_.format == VideoFormat::WebM) aenc_->bit_rate = 160000;
  if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int e = av::avcodec_open2(aenc_, ac, nullptr);
  if (e < 0) {
    err = std::string("cannot start the ") + fi.audio + " encoder: " + av_error(e);
    return false;
  }
  av::avcodec_parameters_from_context(ast_->codecpar, aenc_);
  ast_->time_base = aenc_->time_base;
  afs_ = aenc_->frame_size > 0 ? aenc_->frame_size : 4096;
  aframe_ = av::av_frame_alloc();
  if (!aframe_) {
    err = "out of memory";
    return false;
  }
  aframe_->format = aenc_->sample_fmt;
  av::av_channel_layout_copy(&aframe_->ch_layout, &stereo);
  aframe_->sample_rate = aenc_->sample_rate;
  aframe_->nb_samples = afs_;
  if ((e = av::av_frame_get_buffer(aframe_, 0)) < 0) {
    err = "out of memory: " + av_error(e);
    return false;
  }
  if (fi.audio_rate != kAudioRate) {
    e = av::swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, fi.audio_rate, &stereo,
                                AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr);
    if (e < 0 || (e = av::swr_init(swr_)) < 0) {
      err = "cannot resample the audio: " + av_error(e);
      return false;
    }
  }
  pending_.reserve(size_t(afs_) * 4 + size_t(fi.audio_rate) * 2);
  return true;
}

// libvpx holds several gigabytes at 7680 x 4320 whatever its lag and threads: WebM stops at
// 4K, which keeps an export under 1 GB.
constexpr int64_t kMaxWebmPixels = int64_t(3840) * 2160;

bool Writer::open(const std::string& path, const VideoSettings& s, std::string& err) {
  if (!ffmpeg_ready(err)) return false;
  s_ = s;
  if (s_.src_w <= 0 || s_.src_h <= 0 || s_.fps <= 0) {
    err = "nothing to encode";
    return false;
  }
  video_output_size(s_, out_w_, out_h_);
  if (s_.format == VideoFormat::WebM && int64_t(out_w_) * out_h_ > kMaxWebmPixels) {
    err =
        "WebM video is limited to 3840 x 2160 pixels (its encoder takes gigabytes above "
        "that); export this size to .mp4 or .mkv, or give a smaller --size";
    return false;
  }
  const FormatInfo fi = info_of(s_.format);
  int e = av::avformat_alloc_output_context2(&fmt_, nullptr, fi.muxer, path.c_str());
  if (e < 0 || !fmt_) {
    err = "cannot set up the file: " + av_error(e);
    return false;
  }
  if (!open_video(fi, err)) return false;
  has_audio_ = s_.audio && fi.audio;
  if (has_audio_ && !open_audio(fi, err)) return false;
  if ((e = av::avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    err = "cannot write " + path + ": " + av_error(e);
    return false;
  }
  own_io_ = true;
  AVDictionary* mux = nullptr;
  if (s_.format == VideoFormat::MP4) av::av_dict_set(&mux, "movflags", "+faststart", 0);
  e = av::avformat_write_header(fmt_, &mux);
  av::av_dict_free(&mux);
  if (e < 0) {
    err = "cannot start the file: " + av_error(e);
    return false;
  }
  pkt_ = av::av_packet_alloc();
  if (!pkt_) {
    err = "out of memory";
    return false;
  }
  const int threads = s_.threads > 0 ? s_.threads : default_threads();
  // The conversion takes as many threads as the encoder (this one and helpers): each
  // frame's steps hold the encode thread up, while the encoder's own threads are often
  // idle (at 1280 x 720 the filter costs more than H.264). Two filter bands for each
  // converting thread, for balance; one when this thread is alone.
  const int helpers = std::clamp(threads - 1, 0, 15);
  if (!conv_.plan(s_.src_w, s_.src_h, s_.out_w, s_.out_h, out_w_, out_h_, is_yuv(s_.format),
                  helpers > 0 ? 2 * (helpers + 1) : 1)) {
    err = "cannot scale " + std::to_string(s_.src_w) + " x " + std::to_string(s_.src_h) + " to " +
          std::to_string(out_w_) + " x " + std::to_string(out_h_);
    return false;
  }
  if (s_.format == VideoFormat::GIF) {
    if (!av::load_filters()) {
      err = "GIF export needs FFmpeg's libavfilter (" + av::filter_error() + ")";
      return false;
    }
    gif_bands_ = helpers > 0 ? 2 * (helpers + 1) : 1;
    if ((e = gif_.open(out_w_, out_h_, gif_bands_)) < 0) {
      err = "cannot set up the GIF palettes: " + av_error(e);
      return false;
    }
  }
  slots_.resize(size_t(ring_slots(s_.src_w, s_.src_h)));
  direct_ = slots_.size() == 1 && is_yuv(s_.format) && conv_.reads_frame_in_place();
  for (Slot& slot : slots_) {
    if (!direct_)
      slot.px.assign(size_t(s_.src_w) * size_t(s_.src_h + 1) + 64, 0);  // slack for swscale
    slot.audio.assign(size_t(kAudioRate / s_.fps + 2) * 2, 0);
  }
  // With slots to spare a convert thread works ahead of the encode thread.
  if (!direct_ && !alloc_picture(vframes_[1], err)) return false;
  pool_ = std::make_unique<Pool>(helpers);
  if (!direct_)
    converter_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cl-convert");
      convert_loop();
    });
  worker_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "cl-encode");
    encode_loop();
  });
  return true;
}

}  // namespace

bool video_format_from_name(const std::string& path, VideoFormat& f) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "mp4")
    f = VideoFormat::MP4;
  else if (ext == "webm")
    f = VideoFormat::WebM;
  else if (ext == "mkv")
    f = VideoFormat::MKV;
  else if (ext == "gif")
    f = VideoFormat::GIF;
  else
    return false;
  return true;
}

std::string video_settings_problem(const VideoSettings& s) {
  if (std::string why; !ffmpeg_ready(why)) return why;
  const FormatInfo fi = info_of(s.format);
  if (!av::avcodec_find_encoder_by_name(fi.video))
    return std::string("this FFmpeg has no ") + fi.video + " encoder";
  if (s.audio && fi.audio && !av::avcodec_find_encoder_by_name(fi.audio))
    return std::string("this FFmpeg has no ") + fi.audio + " encoder";
  if (!av::av_guess_format(fi.muxer, nullptr, nullptr))
    return std::string("this FFmpeg cannot write ") + fi.muxer + " files";
  switch (s.format) {
    case VideoFormat::MP4:
    case VideoFormat::MKV:
      if (s.crf > 51) return "--crf for H.264 is 0 to 51";
      if (!s.preset.empty() &&
          std::find_if(std::begin(kX264Presets), std::end(kX264Presets),
                       [&](const char* p) { return s.preset == p; }) == std::end(kX264Presets))
        return "unknown --preset '" + s.preset + "' (ultrafast ... veryslow)";
      break;
    case VideoFormat::WebM: {
      if (s.crf > 63) return "--crf for VP9 is 0 to 63";
      const std::string& p = s.preset;
      const bool named = p == "good" || p == "best" || p == "realtime";
      const bool speed = p.size() == 1 && p[0] >= '0' && p[0] <= '8';
      if (!p.empty() && !named && !speed)
        return "unknown --preset '" + p + "' for VP9 (a speed 0 to 8, or good, best, realtime)";
      break;
    }
    case VideoFormat::GIF:
      if (!av::load_filters())
        return "GIF export needs FFmpeg's libavfilter (" + av::filter_error() + ")";
      break;
  }
  return {};
}

void video_output_size(const VideoSettings& s, int& w, int& h) {
  w = s.out_w > 0 ? s.out_w : s.src_w;
  h = s.out_h > 0 ? s.out_h : s.src_h;
  if (is_yuv(s.format)) {
    w += w & 1;
    h += h & 1;
  }
}

std::unique_ptr<VideoWriter> VideoWriter::open(const std::string& path, const VideoSettings& s,
                                               std::string& error) {
  auto w = std::make_unique<Writer>();
  if (!w->open(path, s, error)) return nullptr;
  return w;
}

}  // namespace cl::plat
