// `copperline export` end to end: the player binary writes a file, libavformat
// and libavcodec read it back (streams, codecs, frame counts and rates, sizes,
// audio length, pixels and samples compared with what `render` writes).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/version.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/export.h"
#include "image/layout.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using cl::image::Block;

namespace {

int run(const std::string& args) {
  std::string cmd = std::string(COPPERLINE_BIN_PATH) + " " + args + " >/dev/null 2>&1";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same, keeping what it printed on stderr; `env` goes before the program.
int run(const std::string& args, std::string& err, const std::string& env = "") {
  const fs::path file = fs::temp_directory_path() /
                        ("copperline-export-stderr-" + std::to_string(::getpid()) + ".txt");
  std::string cmd =
      env + std::string(COPPERLINE_BIN_PATH) + " " + args + " >/dev/null 2>" + file.string();
  int st = std::system(cmd.c_str());
  std::ifstream f(file);
  err.assign(std::istreambuf_iterator<char>(f), {});
  fs::remove(file);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// What a file holds, read back through libavformat and libavcodec.
struct Probe {
  bool ok = false;
  int streams = 0;
  std::string video_codec, audio_codec;
  int w = 0, h = 0;
  double fps = 0;
  int64_t frames = 0;         // decoded video frames
  int64_t audio_samples = 0;  // decoded audio samples per channel
  int audio_rate = 0, audio_channels = 0;
  double audio_duration = -1;     // as the container states it (MP4), else -1
  std::vector<uint32_t> picture;  // video frame `want` as 0xAARRGGBB
  std::vector<int16_t> pcm;       // decoded audio (when asked), 16-bit stereo
};

Probe probe(const std::string& path, int64_t want = -1, bool keep_pcm = false) {
  Probe p;
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
  avformat_find_stream_info(fmt, nullptr);
  p.streams = int(fmt->nb_streams);
  std::vector<AVCodecContext*> dec(fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id);
    if (!c) continue;
    dec[i] = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(dec[i], st->codecpar);
    avcodec_open2(dec[i], c, nullptr);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      p.video_codec = avcodec_get_name(st->codecpar->codec_id);
      p.w = st->codecpar->width;
      p.h = st->codecpar->height;
      p.fps = av_q2d(st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate);
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (st->duration != AV_NOPTS_VALUE)
        p.audio_duration = double(st->duration) * av_q2d(st->time_base);
      p.audio_codec = avcodec_get_name(st->codecpar->codec_id);
      p.audio_rate = st->codecpar->sample_rate;
      p.audio_channels = st->codecpar->ch_layout.nb_channels;
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&](AVCodecContext* d) {
    while (avcodec_receive_frame(d, f) == 0) {
      if (d->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (p.frames == want) {
          // swscale may write a little past the last row: room for it, cut after.
          p.picture.assign(size_t(f->width) * size_t(f->height + 1) + 64, 0);
          SwsContext* s =
              sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                             AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
          const int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
          sws_setColorspaceDetails(s, sws_getCoefficients(cs), f->color_range == AVCOL_RANGE_JPEG,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
          uint8_t* out[1] = {reinterpret_cast<uint8_t*>(p.picture.data())};
          const int stride[1] = {f->width * 4};
          sws_scale(s, f->data, f->linesize, 0, f->height, out, stride);
          sws_freeContext(s);
          p.picture.resize(size_t(f->width) * size_t(f->height));
        }
        ++p.frames;
      } else {
        p.audio_samples += f->nb_samples;
        if (keep_pcm && f->format == AV_SAMPLE_FMT_S16)
          p.pcm.insert(p.pcm.end(), reinterpret_cast<int16_t*>(f->data[0]),
                       reinterpret_cast<int16_t*>(f->data[0]) + f->nb_samples * 2);
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    AVCodecContext* d = dec[size_t(pkt->stream_index)];
    if (d && avcodec_send_packet(d, pkt) >= 0) take(d);
    av_packet_unref(pkt);
  }
  for (AVCodecContext* d : dec)
    if (d) {
      avcodec_send_packet(d, nullptr);
      take(d);
    }
  for (AVCodecContext*& d : dec) avcodec_free_context(&d);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  p.ok = true;
  return p;
}

// PSNR over the colour channels of two pictures of the same size.
double psnr(const std::vector<uint32_t>& a, const cl::plat::Surface& b) {
  if (a.size() != b.px.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const double d = double(a[i] >> s & 255) - double(b.px[i] >> s & 255);
      se += d * d;
    }
  const double mse = se / (3.0 * double(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

cl::plat::Surface read_png(const fs::path& p) {
  std::vector<uint8_t> b = read_all(p);
  cl::plat::Surface s;
  cl::plat::decode_picture(b.data(), b.size(), s);
  return s;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("copperline-export-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write_image(const cl::image::Image& img, const std::string& name) {
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
    return p;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Files in the folder apart from `keep` (temporary files must not be left behind).
  int stray_files(const std::vector<std::string>& keep) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) ++n;
    }
    return n;
  }
  fs::path dir;
};

// The built-in demo (100 frames per second, with music) and a blank image
// (60 frames per second, no music) in every container.
TEST_F(Export, ContainersHoldTheRightStreams) {
  const std::string blank = write_image(cl::image::blank(), "blank.img");
  struct Case {
    std::string image, name, args, video, audio;
    int w, h;
    double fps;
    int64_t frames;
  };
  const std::vector<Case> cases = {
      {"", "a.mp4", "--frames 40", "h264", "aac", 640, 480, 100, 40},
      {"", "a.webm", "--frames 40", "vp9", "opus", 640, 480, 100, 40},
      {"", "a.mkv", "--frames 40", "h264", "flac", 640, 480, 100, 40},
      {"", "a.gif", "--frames 20", "gif", "", 640, 480, 50, 20},  // GIF: 50 fps at most
      {"", "s.mp4", "--frames 30 --size 1920x1080", "h264", "aac", 1920, 1080, 100, 30},
      {blank, "b.mp4", "--seconds 0.5", "h264", "", 640, 480, 60, 30},
      {blank, "b.mkv", "--seconds 0.5 --audio silent", "h264", "flac", 640, 480, 60, 30},
      {"", "n.webm", "--frames 10 --audio none", "vp9", "", 640, 480, 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    ASSERT_EQ(run("export " + c.image + " -o " + path(c.name) + " --quiet " + c.args), 0);
    Probe p = probe(path(c.name));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.streams, c.audio.empty() ? 1 : 2);
    EXPECT_EQ(p.video_codec, c.video);
    EXPECT_EQ(p.audio_codec, c.audio);
    EXPECT_EQ(p.w, c.w);
    EXPECT_EQ(p.h, c.h);
    EXPECT_NEAR(p.fps, c.fps, 0.01);
    EXPECT_EQ(p.frames, c.frames);
    if (!c.audio.empty()) {
      EXPECT_EQ(p.audio_channels, 2);
      const double video_s = double(c.frames) / c.fps;
      // MP4 states the length (its decoded AAC has priming and padding); the
      // others mark their padding, which the decoders drop.
      const double audio_s =
          p.audio_duration >= 0 ? p.audio_duration : double(p.audio_samples) / p.audio_rate;
      EXPECT_NEAR(audio_s, video_s, 1.0 / c.fps) << p.audio_samples << " samples";
    }
  }
  EXPECT_EQ(stray_files({"blank.img", "a.mp4", "a.webm", "a.mkv", "a.gif", "s.mp4", "b.mp4",
                         "b.mkv", "n.webm"}),
            0);
}

// Decoded pictures against the PNG that `render` writes of the same demo frame.
TEST_F(Export, FramesMatchTheRenderedPictures) {
  ASSERT_EQ(run("render --seed 3 --frames 40 --out " + path("f40.png")), 0);
  const cl::plat::Surface ref = read_png(dir / "f40.png");
  ASSERT_EQ(ref.w, 640);

  ASSERT_EQ(run("export --seed 3 --frames 40 --quiet -o " + path("v.mp4")), 0);
  Probe mp4 = probe(path("v.mp4"), 39);
  EXPECT_GT(psnr(mp4.picture, ref), 32.0);

  // GIF at the demo's own rate: frame 40 is the 40th.
  ASSERT_EQ(run("export --seed 3 --frames 40 --fps 100 --quiet -o " + path("v.gif")), 0);
  Probe gif = probe(path("v.gif"), 39);
  EXPECT_GT(psnr(gif.picture, ref), 32.0);

  // Twice the size: every demo pixel becomes a sharp 2 x 2 block.
  ASSERT_EQ(run("export --seed 3 --frames 40 --size 1280x960 --quiet -o " + path("x2.mkv")), 0);
  Probe x2 = probe(path("x2.mkv"), 39);
  ASSERT_EQ(x2.picture.size(), size_t(1280 * 960));
  std::vector<uint32_t> down(size_t(640 * 480));
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      down[size_t(y * 640 + x)] = x2.picture[size_t(2 * y * 1280 + 2 * x)];
  EXPECT_GT(psnr(down, ref), 32.0);

  // A wider frame: the picture is centred between black bars.
  ASSERT_EQ(run("export --seed 3 --frames 40 --size 1000x480 --quiet -o " + path("bars.mp4")), 0);
  Probe bars = probe(path("bars.mp4"), 39);
  ASSERT_EQ(bars.picture.size(), size_t(1000 * 480));
  std::vector<uint32_t> mid(size_t(640 * 480));
  uint32_t bar_max = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x)
      mid[size_t(y * 640 + x)] = bars.picture[size_t(y * 1000 + 180 + x)];
    for (int x : {0, 100, 170, 830, 900, 999})
      for (int s = 0; s < 24; s += 8)
        bar_max = std::max(bar_max, bars.picture[size_t(y * 1000 + x)] >> s & 255);
  }
  EXPECT_GT(psnr(mid, ref), 30.0);
  EXPECT_LE(bar_max, 8u);
}

// One hash a decoded video frame, over its planes' visible bytes.
std::vector<uint64_t> frame_hashes(const std::string& path) {
  std::vector<uint64_t> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  const AVCodecParameters* par = fmt->streams[vi]->codecpar;
  AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
  avcodec_parameters_to_context(dec, par);
  avcodec_open2(dec, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(dec, f) == 0) {
      uint64_t h = 1469598103934665603ull;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? (f->width + 1) / 2 : f->width, rows = p ? (f->height + 1) / 2 : f->height;
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x)
            h = (h ^ f->data[p][y * f->linesize[p] + x]) * 1099511628211ull;
      }
      out.push_back(h);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vi && avcodec_send_packet(dec, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return out;
}

// Filtered sizes are scaled in row bands on as many threads as --threads gives, the
// area filter's bands each by a context of its own: any thread count gives the
// pictures one thread gives (lossless H.264, so the decoded frames are the pictures).
TEST_F(Export, FilteredSizesAreTheSameOnAnyThreadCount) {
  for (const char* size : {"1280x720", "1600x1200", "400x300"}) {
    SCOPED_TRACE(size);
    std::vector<uint64_t> one;
    for (int threads : {1, 3, 8}) {
      const std::string out = path("t" + std::to_string(threads) + ".mkv");
      ASSERT_EQ(run("export --seed 3 --frames 8 --crf 0 --audio none --quiet --force --size " +
                    std::string(size) + " --threads " + std::to_string(threads) + " -o " + out),
                0);
      const std::vector<uint64_t> h = frame_hashes(out);
      ASSERT_EQ(h.size(), 8u);
      if (threads == 1)
        one = h;
      else
        EXPECT_EQ(h, one) << threads << " threads";
    }
  }
}

// VP9 speeds: 6 to 8 are libvpx's realtime speeds (its good deadline encodes them as 5).
TEST_F(Export, Vp9SpeedsAboveFiveEncodeFaster) {
  std::vector<std::vector<uint64_t>> pictures;
  for (const char* speed : {"5", "6", "8"}) {
    SCOPED_TRACE(speed);
    const std::string out = path(std::string("s") + speed + ".webm");
    ASSERT_EQ(run("export --seed 3 --frames 10 --audio none --quiet --preset " +
                  std::string(speed) + " -o " + out),
              0);
    pictures.push_back(frame_hashes(out));
    EXPECT_EQ(pictures.back().size(), 10u);
  }
  // The files differ anyway (WebM carries a random segment id): the pictures must.
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
}

// Large full screens in every format: above 2560 x 1440 the ring shrinks to
// one or two slots, H.264 is encoded one frame at a time in slices with a
// shorter lookahead and VP9 with a shorter lag (to stay within 1 GB); the file
// still holds every frame, right.
TEST_F(Export, LargeScreensKeepTheirFrames) {
  struct Case {
    int w, h;
    const char* name;
  };
  for (const Case& c : {Case{3840, 2160, "uhd.mp4"}, Case{3840, 2160, "uhd.webm"},
                        Case{3840, 2160, "uhd.gif"}, Case{5120, 2880, "large.mp4"}}) {
    SCOPED_TRACE(c.name);
    cl::image::Image img = cl::image::builtin();
    img.set_i32(Block::SCR, 12, 1);
    img.set_i32(Block::SCR, 16, c.w);
    img.set_i32(Block::SCR, 20, c.h);
    const std::string demo = write_image(img, "large.img");
    ASSERT_EQ(run("render --seed 3 --frames 12 --out " + path("f12.png") + " " + demo), 0);
    const cl::plat::Surface ref = read_png(dir / "f12.png");
    ASSERT_EQ(ref.w, c.w);
    ASSERT_EQ(run("export --seed 3 --frames 12 --fps 100 --quiet -o " + path(c.name) + " " + demo),
              0);
    Probe p = probe(path(c.name), 11);
    EXPECT_EQ(p.frames, 12);
    ASSERT_EQ(p.picture.size(), size_t(c.w) * size_t(c.h));
    EXPECT_GT(psnr(p.picture, ref), 32.0);
    fs::remove(path(c.name));
  }
}

// Smooth ramps of four hues, far more colours than a GIF palette holds, under
// moving copper bars: each frame's own palette keeps them within 48 dB of the
// rendered frame (the 6-bit median cut this replaced banded them to 31 dB).
TEST_F(Export, GifKeepsGradients) {
  cl::plat::Surface bg(640, 480, 0xFF000000u);
  const uint32_t hues[4][3] = {{255, 40, 0}, {0, 200, 255}, {255, 255, 255}, {120, 255, 60}};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t* h = hues[y / 120];
      const auto ramp = [&](uint32_t c) { return c * uint32_t(x) / 639; };
      bg.px[size_t(y * 640 + x)] = 0xFF000000u | ramp(h[0]) << 16 | ramp(h[1]) << 8 | ramp(h[2]);
    }
  ASSERT_TRUE(cl::plat::write_png(path("bg.png"), bg));
  std::ofstream(path("demo.toml"))
      << "[switches]\nbackground = true\ncopper_bars = true\n"
         "[background]\npicture = { file = \"bg.png\" }\n"
         "[copper]\nbar_count = 4\nbar_height_px = 40\nbar_speed = 6\n";
  ASSERT_EQ(run("render --seed 3 --frames 6 --out " + path("f6.png") + " " + path("demo.toml")), 0);
  const cl::plat::Surface ref = read_png(dir / "f6.png");
  ASSERT_EQ(run("export --seed 3 --frames 6 --fps 60 --quiet -o " + path("g.gif") + " " +
                path("demo.toml")),
            0);
  Probe p = probe(path("g.gif"), 5);
  EXPECT_EQ(p.frames, 6);
  EXPECT_GE(psnr(p.picture, ref), 48.0);
}

// A GIF holds the first 10 seconds unless asked for more, and says so once.
TEST_F(Export, GifDefaultsToTheFirstTenSeconds) {
  const std::string blank = write_image(cl::image::blank(), "blank.img");  // never restarts
  cl::image::Image img = cl::image::builtin();
  img.set_i32(Block::RGI, 8, 2);    // restarts when second 3 begins
  img.set_i32(Block::RGI, 12, 99);  // 100 frames a timeline second
  const std::string short_demo = write_image(img, "short.img");
  struct Case {
    std::string args;
    int64_t frames;
    bool said;
  };
  const std::vector<Case> cases = {
      {blank, 500, true},
      {blank + " -q", 500, false},
      {blank + " --seconds 12", 600, false},
      {short_demo, 150, false},  // the whole 2.99 s demo, at 50 fps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    ASSERT_EQ(run("export --force -o " + path("d.gif") + " " + c.args, err), 0);
    EXPECT_EQ(probe(path("d.gif")).frames, c.frames);
    // One line (the blank image also warns of its screen size); nothing at all with -q.
    const std::string note =
        "copperline: exporting the first 10 seconds as GIF (--seconds S or --frames N for "
        "more)\n";
    EXPECT_EQ(err.find(note) != std::string::npos, c.said) << err;
    EXPECT_EQ(err.find("first 10"), err.rfind("first 10")) << err;  // at most once
    if (c.args.find("-q") != std::string::npos) {
      EXPECT_EQ(err, "");
    }
  }
}

// The audio is the same samples `render --audio` writes (FLAC keeps them exact).
TEST_F(Export, MusicMatchesRenderAudio) {
  // Long enough for the player library's output to depend on how it is pulled.
  ASSERT_EQ(run("render --frames 400 --out " + path("last.png") + " --audio " + path("m.wav")), 0);
  ASSERT_EQ(run("export --frames 400 --quiet -o " + path("m.mkv")), 0);
  std::vector<uint8_t> wav = read_all(dir / "m.wav");
  ASSERT_EQ(wav.size(), 44u + 400u * 441u * 4u);
  std::vector<int16_t> ref((wav.size() - 44) / 2);
  std::memcpy(ref.data(), wav.data() + 44, ref.size() * 2);
  Probe p = probe(path("m.mkv"), -1, true);
  ASSERT_EQ(p.pcm.size(), ref.size());
  EXPECT_TRUE(p.pcm == ref);
  double energy = 0;
  for (int16_t s : ref) energy += double(s) * s;
  EXPECT_GT(energy, 0.0);
}

// Lengths: the demo once up to its restart by default, --fps picking demo frames.
TEST_F(Export, LengthAndFrameRate) {
  cl::image::Image img = cl::image::builtin();
  img.set_i32(Block::RGI, 8, 2);    // demo length: restarts when second 3 begins
  img.set_i32(Block::RGI, 12, 99);  // 100 frames a timeline second
  const std::string demo = write_image(img, "short.img");
  struct Case {
    std::string args;
    int64_t frames;
    double fps;
  };
  const std::vector<Case> cases = {
      {"", 299, 100},         // 3 x 100 frames, the restart frame left out
      {"--fps 60", 179, 60},  // the same 2.99 s at 60 fps
      {"--fps 60 --seconds 1", 60, 60},
      {"--fps 50 --frames 7", 7, 50},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = path("l" + std::to_string(i++) + ".mkv");
    ASSERT_EQ(run("export " + demo + " --quiet --audio none -o " + out + " " + c.args), 0);
    Probe p = probe(out);
    EXPECT_EQ(p.frames, c.frames);
    EXPECT_NEAR(p.fps, c.fps, 0.01);
  }
  // Video frame j shows the demo frame nearest to its time, halves to even.
  struct Map {
    int64_t j;
    int cap, fps;
    int64_t frame;
  };
  for (const Map& m : std::vector<Map>{{0, 100, 60, 1},
                                       {1, 100, 60, 3},
                                       {3, 100, 60, 6},
                                       {1, 100, 40, 3},
                                       {3, 100, 40, 9},
                                       {59, 100, 60, 99},
                                       {7, 60, 60, 8},
                                       {1, 60, 120, 1},
                                       {3, 60, 120, 3}})
    EXPECT_EQ(cl::app::demo_frame_for(m.j, m.cap, m.fps), m.frame)
        << m.j << " " << m.cap << " " << m.fps;
}

// The default length in 128 bits, held to the first hour.
TEST(ExportLength, DefaultIsTheDemoOnceAtMostAnHour) {
  constexpr int32_t kMax = 2147483647;
  struct Case {
    int32_t demo, second;
    int cap, fps;
    int64_t frames;
    bool cut;
  } cases[] = {
      {2, 99, 100, 100, 299, false},
      {2, 99, 100, 60, 179, false},  // 2.99 s: 179.4 frames
      {0, 0, 60, 60, 1, false},      // one frame at least
      {3599, 59, 60, 60, 215999, false},
      {3600, 59, 60, 60, 216000, true},
      {kMax, 59, 60, 60, 216000, true},
      {kMax, kMax, 1000, 1000, 3600000, true},  // the product passes 64 bits
      {-5, -5, 60, 60, 1, false},
  };
  for (const Case& c : cases) {
    bool cut = false;
    EXPECT_EQ(cl::app::default_video_frames(c.demo, c.second, c.cap, c.fps, cut), c.frames)
        << c.demo << " " << c.second;
    EXPECT_EQ(cut, c.cut) << c.demo << " " << c.second;
  }
}

TEST_F(Export, RefusalsLeaveFilesAlone) {
  const std::string existing = path("old.mp4");
  std::ofstream(existing) << "keep me";
  EXPECT_EQ(run("export --frames 2 -o " + existing), 1);
  EXPECT_EQ(read_all(existing).size(), 7u);
  EXPECT_EQ(run("export --frames 2 --quiet --force -o " + existing), 0);
  EXPECT_EQ(probe(existing).frames, 2);

  struct Case {
    std::string args;
    int code;
  };
  const std::vector<Case> cases = {
      {"-o " + path("missing/x.mp4"), 1},
      {"-o " + path("x.avi"), 2},
      {"-o " + path("noext"), 2},
      {"-o " + dir.string() + "/", 2},
      {"-o " + path("p.mp4") + " --preset warp", 2},
      {"-o " + path("p.webm") + " --preset 9", 2},
      {"-o " + path("p.mp4") + " --crf 60", 2},
      {"-o " + path("p.mp4") + " --seconds 1 --frames 3", 2},
      {"-o " + path("p.mp4") + " --fps 0", 2},
      {"-o " + path("p.mp4") + " --audio loud", 2},
      {"-o " + path("p.mp4") + " --size 100", 2},
      {"-o " + path("p.webm") + " --size 7680x4320", 1},  // WebM stops at 3840 x 2160
      {"", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(run("export --frames 2 " + c.args), c.code) << c.args;
  // Without libavfilter GIF alone is refused.
  const std::string hide =
      "COPPERLINE_HIDE_LIBS=libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR) + " ";
  std::string err;
  EXPECT_EQ(run("export --frames 2 -q -o " + path("h.gif"), err, hide), 1);
  EXPECT_NE(err.find("GIF export needs FFmpeg's libavfilter"), std::string::npos) << err;
  EXPECT_EQ(run("export --frames 2 -q -o " + path("h.mp4"), err, hide), 0);
  EXPECT_EQ(stray_files({"old.mp4", "h.mp4"}), 0);
}

// Ctrl-C ends the export early with a finished, playable file.
TEST_F(Export, InterruptFinishesTheFile) {
  const std::string out = path("cut.mp4");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(COPPERLINE_BIN_PATH, COPPERLINE_BIN_PATH, "export", "-o", out.c_str(), "--threads", "2",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until frames are being written to the temporary file, then interrupt.
  bool writing = false;
  for (int i = 0; i < 600 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".cut.mp4.", 0) == 0 &&
          fs::file_size(e.path()) > 100000)
        writing = true;
  }
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  Probe p = probe(out);
  EXPECT_EQ(p.streams, 2);
  EXPECT_GT(p.frames, 0);
  EXPECT_LT(p.frames, 17099);
  EXPECT_EQ(stray_files({"cut.mp4"}), 0);
}

}  // namespace
