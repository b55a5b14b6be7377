// Scaling and colour conversion of the frames handed to the video encoder (see convert.h).
#include "media/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/avlib.h"

namespace cl::media {

namespace av = plat::av;

namespace {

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

// The filter frames hold our buffers without owning them: swscale takes a
// reference to a frame's buffer, which must exist, and copies the frame
// otherwise.
uint8_t g_unowned;
void keep_buffer(void*, uint8_t*) {}

}  // namespace

FrameConverter::~FrameConverter() { release(); }

void FrameConverter::release() {
  for (Filter& f : filters_) {
    av::sws_freeContext(f.sws);
    av::av_frame_free(&f.in);
    av::av_frame_free(&f.out);
  }
  filters_.clear();
}

bool FrameConverter::plan(int src_w, int src_h, int req_w, int req_h, int out_w, int out_h,
                          bool yuv, int filter_bands) {
  release();
  yuv_ = yuv;
  src_w_ = src_w;
  src_h_ = src_h;
  out_w_ = out_w;
  out_h_ = out_h;
  const int w = src_w, h = src_h;
  const int rw = req_w > 0 ? req_w : w, rh = req_h > 0 ? req_h : h;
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
    if (yuv) plan_yuv(w, h);
    canvas_.assign(yuv ? 0 : size_t(out_w_) * size_t(out_h_), 0);
    return true;
  }
  const double scale = std::min(double(rw) / w, double(rh) / h);
  iw = std::clamp(int(std::nearbyint(w * scale)), 1, rw);
  ih = std::clamp(int(std::nearbyint(h * scale)), 1, rh);
  pre_k_ = scale > 1 ? int(std::ceil(scale)) : 1;
  img_w_ = iw;
  img_h_ = ih;
  // swscale may read and write a little past the last row: room for it.
  if (pre_k_ > 1)
    pre_.assign(size_t(w) * size_t(pre_k_) * (size_t(h) * size_t(pre_k_) + 1) + 64, 0);
  scaled_.assign(size_t(iw) * size_t(ih + 1) + 64, 0);
  const int bands = std::clamp(filter_bands, 1, ih);
  filters_.resize(size_t(bands));
  for (int b = 0; b < bands; ++b) {
    Filter& f = filters_[size_t(b)];
    f.y0 = int(int64_t(ih) * b / bands);
    f.rows = int(int64_t(ih) * (b + 1) / bands) - f.y0;
    f.sws = av::sws_getContext(w * pre_k_, h * pre_k_, AV_PIX_FMT_BGRA, iw, ih, AV_PIX_FMT_BGRA,
                               SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    f.in = av::av_frame_alloc();
    f.out = av::av_frame_alloc();
    if (!f.sws || !f.in || !f.out) return false;
    AVFrame* const frames[2] = {f.in, f.out};
    for (AVFrame* fr : frames) {
      fr->buf[0] = av::av_buffer_create(&g_unowned, 1, keep_buffer, nullptr, 0);
      if (!fr->buf[0]) return false;
      fr->format = AV_PIX_FMT_BGRA;
    }
    f.in->width = w * pre_k_;
    f.in->height = h * pre_k_;
    f.in->linesize[0] = w * pre_k_ * 4;
    f.in->data[0] = reinterpret_cast<uint8_t*>(pre_.data());
    f.out->width = iw;
    f.out->height = ih;
    f.out->linesize[0] = iw * 4;
    f.out->data[0] = reinterpret_cast<uint8_t*>(scaled_.data());
  }
  const int x0 = (out_w_ - iw) / 2, y0 = (out_h_ - ih) / 2;
  for (int x = 0; x < iw; ++x) xmap_[size_t(x0 + x)] = x;
  for (int y = 0; y < ih; ++y) ymap_[size_t(y0 + y)] = y;
  if (yuv) plan_yuv(iw, ih);
  canvas_.assign(yuv ? 0 : size_t(out_w_) * size_t(out_h_), 0);
  return true;
}

void FrameConverter::begin(const uint32_t* frame) {
  frame_ = frame;
  failed_ = false;
  if (filters_.empty()) {
    conv_src_ = frame;
    conv_stride_ = src_w_;
    return;
  }
  // Sharp filter: nearest neighbour up to a whole-number factor, then an area filter down.
  if (pre_k_ == 1)
    for (Filter& f : filters_)
      f.in->data[0] = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(frame));
  conv_src_ = scaled_.data();
  conv_stride_ = img_w_;
}

int FrameConverter::tasks(int step) const {
  switch (step) {
    case 0: return pre_k_ > 1 && !filters_.empty() ? kBands : 0;
    case 1: return int(filters_.size());
    default: return kBands;
  }
}

void FrameConverter::run(int step, int task) {
  switch (step) {
    case 0: enlarge_band(task); break;
    case 1: filter_band(task); break;
    default:
      if (yuv_)
        yuv_band(task);
      else
        rgb_band(task);
  }
}

void FrameConverter::enlarge_band(int band) {
  const int k = pre_k_, pw = src_w_ * k;
  const int y0 = int(int64_t(src_h_) * band / kBands);
  const int y1 = int(int64_t(src_h_) * (band + 1) / kBands);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* in = frame_ + size_t(y) * size_t(src_w_);
    uint32_t* o = pre_.data() + size_t(y) * size_t(k) * size_t(pw);
    for (int x = 0; x < src_w_; ++x)
      for (int i = 0; i < k; ++i) o[x * k + i] = in[x];
    for (int i = 1; i < k; ++i) std::memcpy(o + size_t(i) * size_t(pw), o, size_t(pw) * 4);
  }
}

void FrameConverter::filter_band(int band) {
  Filter& f = filters_[size_t(band)];
  bool ok = av::sws_frame_start(f.sws, f.out, f.in) >= 0;
  ok = ok && av::sws_send_slice(f.sws, 0, unsigned(f.in->height)) >= 0;
  ok = ok && av::sws_receive_slice(f.sws, unsigned(f.y0), unsigned(f.rows)) >= 0;
  av::sws_frame_end(f.sws);
  if (!ok) failed_ = true;
}

void FrameConverter::set_planes(uint8_t* const plane[3], const int linesize[3]) {
  for (int i = 0; i < 3; ++i) {
    plane_[i] = plane[i];
    linesize_[i] = linesize[i];
  }
}

// Rows [y0, y1) of band `band` (even starts for 4:2:0).
void FrameConverter::band_rows(int band, int& y0, int& y1) const {
  const int pairs = (out_h_ + 1) / 2;
  y0 = 2 * int(int64_t(pairs) * band / kBands);
  y1 = std::min(out_h_, 2 * int(int64_t(pairs) * (band + 1) / kBands));
}

const uint32_t* FrameConverter::src_row(int y) const {
  const int sy = ymap_[size_t(y)];
  return sy < 0 ? nullptr : conv_src_ + size_t(sy) * size_t(conv_stride_);
}

// A source row with the black pixel after it (index cw_-1), in the band's own
// scratch row; the black row (sh) is all black.
const uint32_t* FrameConverter::padded_row(size_t off, uint32_t* scratch) const {
  const size_t sy = off / size_t(cw_);
  if (sy + 1 >= size_t(ch_)) return black_.data();
  std::memcpy(scratch, conv_src_ + sy * size_t(conv_stride_), size_t(cw_ - 1) * 4);
  return scratch;
}

void FrameConverter::yuv_band(int band) {
  int y0, y1;
  band_rows(band, y0, y1);
  const int* xi = xidx_.data();
  uint32_t* scratch = rows_.data() + size_t(band) * 2 * size_t(cw_);
  constexpr int kRound = (128 << 18) + (1 << 17);
  for (int y = y0; y < y1; y += 2) {
    const size_t o0 = yoff_[size_t(y)], o1 = yoff_[size_t(y + 1)];
    uint8_t* Y0 = plane_[0] + size_t(y) * size_t(linesize_[0]);
    uint8_t* Y1 = Y0 + linesize_[0];
    uint8_t* U = plane_[1] + size_t(y / 2) * size_t(linesize_[1]);
    uint8_t* V = plane_[2] + size_t(y / 2) * size_t(linesize_[2]);
    const uint32_t* r0 = padded_row(o0, scratch);
    const uint32_t* r1 = o1 == o0 ? r0 : padded_row(o1, scratch + cw_);
    for (int x = 0; x < out_w_; ++x) Y0[x] = luma(r0[xi[x]]);
    if (o1 == o0)
      std::memcpy(Y1, Y0, size_t(out_w_));
    else
      for (int x = 0; x < out_w_; ++x) Y1[x] = luma(r1[xi[x]]);
    // The chroma terms are linear, so the four pixels' channels are summed first.
    for (int x = 0; x < out_w_; x += 2) {
      const int a = xi[x], b = xi[x + 1];
      const uint32_t p0 = r0[a], p1 = r0[b], p2 = r1[a], p3 = r1[b];
      const int r = int((p0 >> 16 & 255) + (p1 >> 16 & 255) + (p2 >> 16 & 255) + (p3 >> 16 & 255));
      const int g = int((p0 >> 8 & 255) + (p1 >> 8 & 255) + (p2 >> 8 & 255) + (p3 >> 8 & 255));
      const int bl = int((p0 & 255) + (p1 & 255) + (p2 & 255) + (p3 & 255));
      U[x / 2] = uint8_t((kUR * r + kUG * g + kUB * bl + kRound) >> 18);
      V[x / 2] = uint8_t((kVR * r + kVG * g + kVB * bl + kRound) >> 18);
    }
  }
}

// The gather tables of the two 4:2:0 steps, for a source of sw x sh pixels;
// column cw_-1 and row ch_-1 are black, for the bars.
void FrameConverter::plan_yuv(int sw, int sh) {
  cw_ = sw + 1;
  ch_ = sh + 1;
  black_.assign(size_t(cw_), 0);
  rows_.assign(size_t(kBands) * 2 * size_t(cw_), 0);  // the last pixel of each stays black
  xidx_.resize(size_t(out_w_) + 1);
  yoff_.resize(size_t(out_h_) + 1);
  for (size_t x = 0; x < xidx_.size(); ++x) xidx_[x] = xmap_[x] < 0 ? sw : xmap_[x];
  for (size_t y = 0; y < yoff_.size(); ++y)
    yoff_[y] = size_t(ymap_[y] < 0 ? sh : ymap_[y]) * size_t(cw_);
}

void FrameConverter::rgb_band(int band) {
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

}  // namespace cl::media
