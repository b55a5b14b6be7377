// Video files through FFmpeg's libraries (see encoder.h).
//
// The caller's thread only copies each frame and its audio into a small ring
// of slots allocated up front; one worker thread scales, converts, encodes and
// muxes. The colour conversion (BT.709, limited range, 4:2:0) and the nearest
// neighbour scaling are done together by our own code, split into row bands
// over a few helper threads; the encoders run their own threads.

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
#include "media/encoder.h"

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

constexpr const char* kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                        "medium",    "slow",      "slower",   "veryslow", "placebo"};
// Defaults chosen so that the default demo looks clean and encodes well above real time.
constexpr const char* kX264DefaultPreset = "veryfast";
constexpr int kX264DefaultCrf = 18;
constexpr const char* kX264DefaultParams = "b-adapt=0:rc-lookahead=5";
constexpr int kVp9DefaultCrf = 30;
constexpr int kVp9DefaultSpeed = 5;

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
      tasks_ = tasks;
      next_.store(0);
      done_ = 0;
      ++generation_;
    }
    cv_.notify_all();
    int mine = work();
    std::unique_lock<std::mutex> lock(mu_);
    done_ += mine;
    done_cv_.wait(lock, [&] { return done_ >= tasks_; });
  }

 private:
  int work() {
    int n = 0;
    for (int t; (t = next_.fetch_add(1)) < tasks_; ++n) fn_(ctx_, t);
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
      if (done_ >= tasks_) done_cv_.notify_all();
    }
  }
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  bool quit_ = false;
  uint64_t generation_ = 0;
  void (*fn_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  int tasks_ = 0;
  int done_ = 0;
  std::atomic<int> next_{0};
};

// ---------------------------------------------------------------------------
// Colour conversion: BT.709, limited range, fixed point with 16 fraction bits.
// ---------------------------------------------------------------------------

constexpr int fx(double v) { return int(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr double kYs = 219.0 / 255.0, kCs = 224.0 / 255.0;
constexpr int kYR = fx(kKr * kYs), kYG = fx(kKg * kYs), kYB = fx(kKb * kYs);
constexpr int kUR = fx(-kKr / (2 * (1 - kKb)) * kCs), kUG = fx(-kKg / (2 * (1 - kKb)) * kCs);
constexpr int kUB = -(kUR + kUG);  // the rows sum to 0 so that grey has no colour
constexpr int kVG = fx(-kKg / (2 * (1 - kKr)) * kCs), kVB = fx(-kKb / (2 * (1 - kKr)) * kCs);
constexpr int kVR = -(kVG + kVB);

inline uint8_t luma(uint32_t p) {
  const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
  return uint8_t((kYR * r + kYG * g + kYB * b + (16 << 16) + (1 << 15)) >> 16);
}

// Median cut palette of one frame; exact when the frame has 256 colours or fewer.
class Quantizer {
 public:
  Quantizer() : lut_(size_t(1) << 18, 0), count_(size_t(1) << 18, 0) {}

  void run(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]) {
    if (exact(px, n, out, pal)) return;
    // Histogram of 6-bit-per-channel cells with the sums of the real colours.
    used_.clear();
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = cell(px[i]);
      if (count_[c]++ == 0) used_.push_back({c, 0, 0, 0, 0});
    }
    for (Entry& e : used_) {
      e.count = count_[e.cell];
      lut_[e.cell] = uint32_t(&e - used_.data());
    }
    for (size_t i = 0; i < n; ++i) {
      Entry& e = used_[lut_[cell(px[i])]];
      e.r += px[i] >> 16 & 255;
      e.g += px[i] >> 8 & 255;
      e.b += px[i] & 255;
    }
    // Split the box with the most pixels times its widest extent, at the pixel median.
    boxes_.clear();
    boxes_.push_back({0, used_.size()});
    while (boxes_.size() < 256) {
      size_t best = SIZE_MAX;
      uint64_t best_score = 0;
      int best_axis = 0;
      for (size_t b = 0; b < boxes_.size(); ++b) {
        if (boxes_[b].end - boxes_[b].begin < 2) continue;
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        uint64_t pixels = 0;
        for (size_t i = boxes_[b].begin; i < boxes_[b].end; ++i) {
          for (int a = 0; a < 3; ++a) {
            const int v = axis(used_[i].cell, a);
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
          }
          pixels += used_[i].count;
        }
        int ax = 0;
        for (int a = 1; a < 3; ++a)
          if (hi[a] - lo[a] > hi[ax] - lo[ax]) ax = a;
        const uint64_t score = pixels * uint64_t(hi[ax] - lo[ax] + 1);
        if (hi[ax] > lo[ax] && score > best_score) {
          best_score = score;
          best = b;
          best_axis = ax;
        }
      }
      if (best == SIZE_MAX) break;
      Box box = boxes_[best];
      std::sort(used_.begin() + ptrdiff_t(box.begin), used_.begin() + ptrdiff_t(box.end),
                [&](const Entry& x, const Entry& y) {
                  return axis(x.cell, best_axis) < axis(y.cell, best_axis);
                });
      uint64_t total = 0, acc = 0;
      for (size_t i = box.begin; i < box.end; ++i) total += used_[i].count;
      size_t mid = box.begin + 1;
      for (size_t i = box.begin; i < box.end - 1; ++i) {
        acc += used_[i].count;
        mid = i + 1;
        if (acc * 2 >= total) break;
      }
      boxes_[best] = {box.begin, mid};
      boxes_.push_back({mid, box.end});
    }
    // The mean of each box, then a few rounds of moving every cell to its
    // nearest colour and every colour to the mean of its cells.
    const size_t k = boxes_.size();
    means_.assign(k, Sum{});
    for (size_t b = 0; b < k; ++b)
      for (size_t i = boxes_[b].begin; i < boxes_[b].end; ++i) means_[b].add(used_[i]);
    for (int round = 0; round < 3; ++round) {
      for (size_t b = 0; b < k; ++b) means_[b].centre(centre_[b]);
      if (round == 2) break;
      means_.assign(k, Sum{});
      for (const Entry& e : used_) means_[nearest(e, k)].add(e);
    }
    for (const Entry& e : used_) lut_[e.cell] = uint32_t(nearest(e, k));
    for (size_t b = 0; b < 256; ++b)
      pal[b] = b < k ? pack_rgb(centre_[b][0], centre_[b][1], centre_[b][2]) : 0xFF000000u;
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(lut_[cell(px[i])]);
    for (const Entry& e : used_) count_[e.cell] = 0;
  }

 private:
  struct Entry {
    uint32_t cell;
    uint32_t count;
    uint64_t r, g, b;
  };
  struct Box {
    size_t begin, end;
  };
  struct Sum {
    uint64_t r = 0, g = 0, b = 0, count = 0;
    void add(const Entry& e) {
      r += e.r;
      g += e.g;
      b += e.b;
      count += e.count;
    }
    void centre(int c[3]) const {
      if (!count) return;  // an emptied colour keeps where it was
      c[0] = int((r + count / 2) / count);
      c[1] = int((g + count / 2) / count);
      c[2] = int((b + count / 2) / count);
    }
  };
  // The palette colour nearest to the mean colour of a cell.
  size_t nearest(const Entry& e, size_t k) const {
    const int r = int(e.r / e.count), g = int(e.g / e.count), b = int(e.b / e.count);
    size_t best = 0;
    int best_d = INT32_MAX;
    for (size_t i = 0; i < k; ++i) {
      const int dr = r - centre_[i][0], dg = g - centre_[i][1], db = b - centre_[i][2];
      const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    return best;
  }
  static uint32_t cell(uint32_t p) {
    return (p >> 6 & 0x3Fu) | (p >> 8 & 0xFC0u) | (p >> 10 & 0x3F000u);
  }
  static int axis(uint32_t c, int a) { return int(c >> (6 * a) & 0x3F); }

  // A small open-addressed table of the distinct colours while there are at most 256.
  bool exact(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]) {
    constexpr size_t kSlots = 1024;
    uint32_t keys[kSlots];
    int16_t idx[kSlots];
    std::fill(idx, idx + kSlots, int16_t(-1));
    int colours = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = px[i] | 0xFF000000u;
      size_t h = (c * 2654435761u) >> 22;
      while (idx[h] >= 0 && keys[h] != c) h = (h + 1) & (kSlots - 1);
      if (idx[h] < 0) {
        if (colours == 256) return false;
        keys[h] = c;
        idx[h] = int16_t(colours);
        pal[colours++] = c;
      }
      out[i] = uint8_t(idx[h]);
    }
    for (int i = colours; i < 256; ++i) pal[i] = 0xFF000000u;
    return true;
  }

  std::vector<uint32_t> lut_;    // cell -> entry (while counting), then cell -> palette index
  std::vector<uint32_t> count_;  // pixels per cell, cleared after each frame
  std::vector<Entry> used_;
  std::vector<Box> boxes_;
  std::vector<Sum> means_;
  int centre_[256][3] = {};
};

// ---------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------

struct Slot {
  std::vector<uint32_t> px;
  std::vector<int16_t> audio;
  int audio_frames = 0;
};

constexpr int kQueue = 6;
constexpr int kBands = 32;

class Writer final : public VideoWriter {
 public:
  ~Writer() override {
    stop_worker();
    if (fmt_ && fmt_->pb && own_io_) av::avio_closep(&fmt_->pb);
    av::avcodec_free_context(&venc_);
    av::avcodec_free_context(&aenc_);
    av::av_frame_free(&vframe_);
    av::av_frame_free(&aframe_);
    av::av_packet_free(&pkt_);
    av::swr_free(&swr_);
    av::sws_freeContext(sws_);
    av::avformat_free_context(fmt_);
  }

  bool open(const std::string& path, const VideoSettings& s, std::string& err);

  bool add(const Surface& frame, const int16_t* audio, int audio_frames) override {
    if (frame.w != s_.src_w || frame.h != s_.src_h) return fail_caller("frame size changed");
    std::unique_lock<std::mutex> lock(mu_);
    not_full_.wait(lock, [&] { return count_ < kQueue || failed_; });
    if (failed_) return false;
    Slot& slot = slots_[size_t((head_ + count_) % kQueue)];
    lock.unlock();
    std::memcpy(slot.px.data(), frame.px.data(), frame.px.size() * 4);
    const int n = has_audio_ ? std::max(0, audio_frames) : 0;
    if (slot.audio.size() < size_t(n) * 2) slot.audio.resize(size_t(n) * 2);
    if (n) std::memcpy(slot.audio.data(), audio, size_t(n) * 4);
    slot.audio_frames = n;
    lock.lock();
    ++count_;
    not_empty_.notify_one();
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
    not_full_.notify_all();
    return false;
  }
  bool fail_caller(const std::string& why) { return fail(why); }

  void stop_worker() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
    }
    not_empty_.notify_all();
    worker_.join();
  }

  void work() {
    while (true) {
      std::unique_lock<std::mutex> lock(mu_);
      not_empty_.wait(lock, [&] { return count_ > 0 || closing_; });
      if (count_ == 0) return;
      Slot& slot = slots_[size_t(head_)];
      const bool skip = failed_;
      lock.unlock();
      if (!skip) process(slot);
      lock.lock();
      head_ = (head_ + 1) % kQueue;
      --count_;
      not_full_.notify_one();
    }
  }

  void process(const Slot& slot) {
    const uint32_t* src = slot.px.data();
    int stride = s_.src_w;
    if (sws_) {
      // Sharp filter: nearest neighbour up to a whole-number factor, then an area filter down.
      if (pre_k_ > 1) {
        const int pw = s_.src_w * pre_k_;
        for (int y = 0; y < s_.src_h * pre_k_; ++y) {
          const uint32_t* in = src + size_t(y / pre_k_) * size_t(s_.src_w);
          uint32_t* o = pre_.data() + size_t(y) * size_t(pw);
          for (int x = 0; x < pw; ++x) o[x] = in[x / pre_k_];
        }
        src = pre_.data();
        stride = pw;
      }
      const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(src)};
      const int in_stride[1] = {stride * 4};
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(scaled_.data())};
      const int out_stride[1] = {img_w_ * 4};
      av::sws_scale(sws_, in, in_stride, 0, s_.src_h * (pre_k_ > 1 ? pre_k_ : 1), out, out_stride);
      src = scaled_.data();
      stride = img_w_;
    }
    conv_src_ = src;
    conv_stride_ = stride;
    int e = av::av_frame_make_writable(vframe_);
    if (e < 0) {
      fail("out of memory: " + av_error(e));
      return;
    }
    if (is_yuv(s_.format)) {
      pool_->run(kBands, [](void* self, int band) { static_cast<Writer*>(self)->yuv_source_band(band); }, this);
      pool_->run(kBands, [](void* self, int band) { static_cast<Writer*>(self)->yuv_band(band); }, this);
    } else {
      pool_->run(kBands, [](void* self, int band) { static_cast<Writer*>(self)->rgb_band(band); }, this);
      gif_frame();
    }
    vframe_->pts = next_pts_++;
    if (!encode_video(vframe_)) return;
    if (has_audio_ && slot.audio_frames > 0 && !feed_audio(slot.audio.data(), slot.audio_frames))
      return;
  }

  // Rows [y0, y1) of band `band` (even starts for 4:2:0).
  void band_rows(int band, int& y0, int& y1) const {
    const int pairs = (out_h_ + 1) / 2;
    y0 = 2 * int(int64_t(pairs) * band / kBands);
    y1 = std::min(out_h_, 2 * int(int64_t(pairs) * (band + 1) / kBands));
  }

  const uint32_t* src_row(int y) const {
    const int sy = ymap_[size_t(y)];
    return sy < 0 ? nullptr : conv_src_ + size_t(sy) * size_t(conv_stride_);
  }

  // 4:2:0 in two steps: luma and the two chroma terms of every source pixel
  // once, then each output pixel gathers them (a chroma sample sums the terms
  // of its 2 x 2 pixels). Column cw_-1 and row ch_-1 are black, for the bars.
  void yuv_source_band(int band) {
    const int sw = cw_ - 1, sh = ch_ - 1;
    const int y0 = int(int64_t(sh) * band / kBands), y1 = int(int64_t(sh) * (band + 1) / kBands);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* in = conv_src_ + size_t(y) * size_t(conv_stride_);
      const size_t o = size_t(y) * size_t(cw_);
      uint8_t* ys = ys_.data() + o;
      int32_t* us = us_.data() + o;
      int32_t* vs = vs_.data() + o;
      for (int x = 0; x < sw; ++x) {
        const uint32_t p = in[x];
        const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
        ys[x] = luma(p);
        us[x] = kUR * r + kUG * g + kUB * b;
        vs[x] = kVR * r + kVG * g + kVB * b;
      }
    }
  }

  void yuv_band(int band) {
    int y0, y1;
    band_rows(band, y0, y1);
    const int* xi = xidx_.data();
    constexpr int kRound = (128 << 18) + (1 << 17);
    for (int y = y0; y < y1; y += 2) {
      const size_t o0 = yoff_[size_t(y)], o1 = yoff_[size_t(y + 1)];
      uint8_t* Y0 = vframe_->data[0] + size_t(y) * size_t(vframe_->linesize[0]);
      uint8_t* Y1 = Y0 + vframe_->linesize[0];
      uint8_t* U = vframe_->data[1] + size_t(y / 2) * size_t(vframe_->linesize[1]);
      uint8_t* V = vframe_->data[2] + size_t(y / 2) * size_t(vframe_->linesize[2]);
      const uint8_t* ys0 = ys_.data() + o0;
      const uint8_t* ys1 = ys_.data() + o1;
      for (int x = 0; x < out_w_; ++x) Y0[x] = ys0[xi[x]];
      if (o1 == o0)
        std::memcpy(Y1, Y0, size_t(out_w_));
      else
        for (int x = 0; x < out_w_; ++x) Y1[x] = ys1[xi[x]];
      const int32_t *u0 = us_.data() + o0, *u1 = us_.data() + o1;
      const int32_t *v0 = vs_.data() + o0, *v1 = vs_.data() + o1;
      for (int x = 0; x < out_w_; x += 2) {
        const int a = xi[x], b = xi[x + 1];
        U[x / 2] = uint8_t((u0[a] + u0[b] + u1[a] + u1[b] + kRound) >> 18);
        V[x / 2] = uint8_t((v0[a] + v0[b] + v1[a] + v1[b] + kRound) >> 18);
      }
    }
  }

  // The gather tables of the two steps above, for a source of sw x sh pixels.
  void plan_yuv(int sw, int sh) {
    cw_ = sw + 1;
    ch_ = sh + 1;
    const size_t n = size_t(cw_) * size_t(ch_);
    ys_.assign(n, 16);  // the black column and row keep these values
    us_.assign(n, 0);
    vs_.assign(n, 0);
    xidx_.resize(size_t(out_w_) + 1);
    yoff_.resize(size_t(out_h_) + 1);
    for (size_t x = 0; x < xidx_.size(); ++x) xidx_[x] = xmap_[x] < 0 ? sw : xmap_[x];
    for (size_t y = 0; y < yoff_.size(); ++y)
      yoff_[y] = size_t(ymap_[y] < 0 ? sh : ymap_[y]) * size_t(cw_);
  }

  void rgb_band(int band) {
    const int rows = out_h_;
    const int y0 = int(int64_t(rows) * band / kBands), y1 = int(int64_t(rows) * (band + 1) / kBands);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* r = src_row(y);
      uint32_t* o = canvas_.data() + size_t(y) * size_t(out_w_);
      for (int x = 0; x < out_w_; ++x) {
        const int a = xmap_[size_t(x)];
        o[x] = r && a >= 0 ? (r[a] | 0xFF000000u) : 0xFF000000u;
      }
    }
  }

  void gif_frame() {
    uint32_t pal[256];
    quant_.run(canvas_.data(), canvas_.size(), indices_.data(), pal);
    for (int y = 0; y < out_h_; ++y)
      std::memcpy(vframe_->data[0] + size_t(y) * size_t(vframe_->linesize[0]),
                  indices_.data() + size_t(y) * size_t(out_w_), size_t(out_w_));
    std::memcpy(vframe_->data[1], pal, sizeof pal);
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
        pending_.insert(pending_.end(), resampled_.begin(), resampled_.begin() + ptrdiff_t(got) * 2);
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
  bool open_audio(const FormatInfo& fi, std::string& err);
  void plan_scaling();

  VideoSettings s_;
  int out_w_ = 0, out_h_ = 0;
  AVFormatContext* fmt_ = nullptr;
  bool own_io_ = false;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  AVFrame* vframe_ = nullptr;
  AVFrame* aframe_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwrContext* swr_ = nullptr;
  bool has_audio_ = false;
  int afs_ = 1024;  // samples per audio frame
  int64_t next_pts_ = 0, apts_ = 0;
  std::vector<int16_t> pending_, resampled_;

  // Scaling: output pixel (x, y) shows source pixel (xmap[x], ymap[y]); -1 is a black bar.
  std::vector<int> xmap_, ymap_;
  SwsContext* sws_ = nullptr;
  int pre_k_ = 1, img_w_ = 0, img_h_ = 0;
  std::vector<uint32_t> pre_, scaled_, canvas_;
  std::vector<uint8_t> indices_;
  Quantizer quant_;
  const uint32_t* conv_src_ = nullptr;
  int conv_stride_ = 0;
  int cw_ = 0, ch_ = 0;  // source size of the 4:2:0 steps, plus the black column and row
  std::vector<uint8_t> ys_;
  std::vector<int32_t> us_, vs_;
  std::vector<int> xidx_;
  std::vector<size_t> yoff_;
  std::unique_ptr<Pool> pool_;

  mutable std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::vector<Slot> slots_;
  int head_ = 0, count_ = 0;
  bool closing_ = false, failed_ = false;
  std::string error_;
  std::thread worker_;
};

void Writer::plan_scaling() {
  const int w = s_.src_w, h = s_.src_h;
  const int rw = s_.out_w > 0 ? s_.out_w : w, rh = s_.out_h > 0 ? s_.out_h : h;
  xmap_.assign(size_t(out_w_) + 1, -1);
  ymap_.assign(size_t(out_h_) + 1, -1);
  // Whole-number factor: the picture fills the asked size in one direction at k times.
  const int k = std::min(rw / w, rh / h);
  int iw, ih;
  if (k >= 1 && (k * w == rw || k * h == rh)) {
    iw = k * w;
    ih = k * h;
    const int x0 = (out_w_ - iw) / 2, y0 = (out_h_ - ih) / 2;
    for (int x = 0; x < iw; ++x) xmap_[size_t(x0 + x)] = x / k;
    for (int y = 0; y < ih; ++y) ymap_[size_t(y0 + y)] = y / k;
    if (is_yuv(s_.format)) plan_yuv(w, h);
    return;
  }
  const double scale = std::min(double(rw) / w, double(rh) / h);
  iw = std::clamp(int(std::nearbyint(w * scale)), 1, rw);
  ih = std::clamp(int(std::nearbyint(h * scale)), 1, rh);
  pre_k_ = scale > 1 ? int(std::ceil(scale)) : 1;
  img_w_ = iw;
  img_h_ = ih;
  // swscale may read and write a little past the last row: room for it.
  if (pre_k_ > 1) pre_.assign(size_t(w) * size_t(pre_k_) * (size_t(h) * size_t(pre_k_) + 1) + 64, 0);
  scaled_.assign(size_t(iw) * size_t(ih + 1) + 64, 0);
  sws_ = av::sws_getContext(w * pre_k_, h * pre_k_, AV_PIX_FMT_BGRA, iw, ih, AV_PIX_FMT_BGRA,
                        SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int x0 = (out_w_ - iw) / 2, y0 = (out_h_ - ih) / 2;
  for (int x = 0; x < iw; ++x) xmap_[size_t(x0 + x)] = x;
  for (int y = 0; y < ih; ++y) ymap_[size_t(y0 + y)] = y;
  if (is_yuv(s_.format)) plan_yuv(iw, ih);
}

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
        av::av_dict_set(&opt, "deadline", "good", 0);
        av::av_dict_set(&opt, "cpu-used", p.empty() ? std::to_string(kVp9DefaultSpeed).c_str() : p.c_str(), 0);
      }
      av::av_dict_set(&opt, "row-mt", "1", 0);
      av::av_dict_set(&opt, "tile-columns", "6", 0);  // libvpx keeps it to what the width allows
    } else {
      av::av_dict_set(&opt, "preset", s_.preset.empty() ? kX264DefaultPreset : s_.preset.c_str(), 0);
      av::av_dict_set_int(&opt, "crf", s_.crf >= 0 ? s_.crf : kX264DefaultCrf, 0);
      // Our default also shortens the lookahead, which otherwise runs on one thread and
      // holds large frames back; a preset asked for is used as it is.
      if (s_.preset.empty()) av::av_dict_set(&opt, "x264-params", kX264DefaultParams, 0);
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
  vframe_ = av::av_frame_alloc();
  if (!vframe_) {
    err = "out of memory";
    return false;
  }
  vframe_->format = venc_->pix_fmt;
  vframe_->width = out_w_;
  vframe_->height = out_h_;
  vframe_->color_range = venc_->color_range;
  vframe_->colorspace = venc_->colorspace;
  vframe_->color_primaries = venc_->color_primaries;
  vframe_->color_trc = venc_->color_trc;
  if ((e = av::av_frame_get_buffer(vframe_, 0)) < 0) {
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

bool Writer::open(const std::string& path, const VideoSettings& s, std::string& err) {
  if (!ffmpeg_ready(err)) return false;
  s_ = s;
  if (s_.src_w <= 0 || s_.src_h <= 0 || s_.fps <= 0) {
    err = "nothing to encode";
    return false;
  }
  video_output_size(s_, out_w_, out_h_);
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
  plan_scaling();
  canvas_.assign(is_yuv(s_.format) ? 0 : size_t(out_w_) * size_t(out_h_), 0);
  indices_.assign(canvas_.size(), 0);
  slots_.resize(kQueue);
  for (Slot& slot : slots_) {
    slot.px.assign(size_t(s_.src_w) * size_t(s_.src_h + 1) + 64, 0);  // slack for swscale
    slot.audio.assign(size_t(kAudioRate / s_.fps + 2) * 2, 0);
  }
  const int threads = s_.threads > 0 ? s_.threads : default_threads();
  pool_ = std::make_unique<Pool>(std::clamp(threads / 2, 0, 7));
  worker_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "cl-encode");
    work();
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
  if (ext == "mp4") f = VideoFormat::MP4;
  else if (ext == "webm") f = VideoFormat::WebM;
  else if (ext == "mkv") f = VideoFormat::MKV;
  else if (ext == "gif") f = VideoFormat::GIF;
  else return false;
  return true;
}

bool video_format_has_audio(VideoFormat f) { return info_of(f).audio != nullptr; }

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
