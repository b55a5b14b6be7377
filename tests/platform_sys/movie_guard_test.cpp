// Movie logos come from untrusted images: whatever the bytes say, opening one
// must not reach the network or the user's files. Each input below is text
// that some FFmpeg demuxer would follow to another URL.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/hostile_movies.h"
#include "pictures/gif.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace cl;

namespace {

// A TCP listener on a free loopback port; counts the connections it receives.
struct Listener {
  int fd = -1;
  // Stays 0 if any step of the setup fails; the test asserts on it before relying on the listener.
  int port = 0;
  Listener() {
    // Non-blocking, so accept() cannot hang if a connection is gone again between poll() and the
    // call.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // sin_port stays 0, which lets the system choose a free port; getsockname() then reads back
    // which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // Connections waiting (looks for a while: a connect may still be on its way).
  int connections(int wait_ms) {
    int n = 0;
    pollfd p{fd, POLLIN, 0};
    // Only the first poll waits. Once a connection has been taken wait_ms is 0, so the loop just
    // empties the queue and ends.
    while (::poll(&p, 1, wait_ms) > 0) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) break;
      ::close(c);
      ++n;
      wait_ms = 0;
    }
    return n;
  }
};

struct MovieGuard : ::testing::Test {
  void SetUp() override {
    plat::Options o;
    o.virtual_clock = true;
    o.quiet = false;  // the warnings are part of what is checked
    plat::init(o);
  }
  void TearDown() override { plat::shutdown(); }

  // Opens `text` as a movie in memory; returns the handle and the warnings.
  int open(const std::string& text, std::string& warnings) {
    ::testing::internal::CaptureStderr();
    const int m =
        plat::movie_open_memory(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    warnings = ::testing::internal::GetCapturedStderr();
    return m;
  }
};

// Counts newlines: a warning is one line, so the result is the number of warnings.
int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST_F(MovieGuard, ManifestsAndPlaylistsReachNoServer) {
  Listener server;
  ASSERT_GT(server.port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"DASH manifest",
       "<?xml version=\"1.0\"?>\n"
       "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT10S\" minBufferTime=\"PT1S\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
       "<BaseURL>" +
           url +
           "/</BaseURL>\n<Period><AdaptationSet mimeType=\"video/mp4\">"
           "<Representation id=\"1\" bandwidth=\"1000\" width=\"8\" height=\"8\" codecs=\"avc1\">"
           "<BaseURL>v.mp4</BaseURL><SegmentBase/></Representation></AdaptationSet></Period></"
           "MPD>\n"},
      {"HLS playlist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url +
                           "/a.ts\n#EXT-X-ENDLIST\n"},
      {"HLS master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + url + "/v.m3u8\n"},
      {"SDP description",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
           std::to_string(server.port) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n"},
      {"ffconcat naming a URL", "ffconcat version 1.0\nfile '" + url + "/b.gif'\n"},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open(c.text, warnings), 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(server.connections(300), 0) << c.name;
    EXPECT_EQ(lines(warnings), 1) << c.name << ": " << warnings;
    EXPECT_NE(warnings.find("not a movie we can show"), std::string::npos) << c.name;
  }
}

TEST_F(MovieGuard, ConcatScriptsShowNoLocalFile) {
  // An array and not a pointer to the literal, because mkdtemp() writes the final name over the
  // X's.
  char t[] = "/tmp/cl-movie-guard-XXXXXX";
  const fs::path dir = mkdtemp(t);
  const auto gif = test::make_gif(8, 8, {{1, 10}, {2, 10}});
  // The temporary stream is closed at the end of this statement, so the picture is complete on
  // disk before a script names it.
  std::ofstream(dir / "local.gif", std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
  const fs::path was = fs::current_path();
  // The bare name local.gif is found only from inside its directory. Without this step the
  // relative scripts would fail for want of a file, not because they are refused.
  fs::current_path(dir);
  // The same picture named in three ways: relative, absolute and with the file: protocol.
  for (const std::string& text :
       {std::string("ffconcat version 1.0\nfile 'local.gif'\n"),
        "ffconcat version 1.0\nfile '" + (dir / "local.gif").string() + "'\n",
        std::string("ffconcat version 1.0\nfile 'file:local.gif'\nduration 1\n")}) {
    std::string warnings;
    EXPECT_EQ(open(text, warnings), 0) << text;
    EXPECT_EQ(lines(warnings), 1) << warnings;
  }
  // The same bytes as the file itself do play: only the indirection is refused.
  std::string warnings;
  const int m = open(std::string(gif.begin(), gif.end()), warnings);
  EXPECT_NE(m, 0) << warnings;
  plat::movie_close(m);
  // Leave the directory before it is deleted, and put back the one that later tests in this
  // process start from.
  fs::current_path(was);
  fs::remove_all(dir);
}

// The self-contained containers play, others are refused; the files are made
// by the ffmpeg program (the test skips without it).
TEST_F(MovieGuard, SelfContainedContainersPlayOthersAreRefused) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg program";
  char t[] = "/tmp/cl-movie-formats-XXXXXX";
  const fs::path dir = mkdtemp(t);
  const struct {
    const char* file;
    const char* options;
    bool plays;
  } cases[] = {
      {"a.avi", "-c:v mpeg4", true},
      {"a.mp4", "-c:v mpeg4", true},
      {"a.mov", "-c:v mjpeg", true},
      {"a.mkv", "-c:v mpeg4", true},
      {"a.webm", "-c:v libvpx", true},
      {"a.mpg", "-c:v mpeg1video -r 25 -f mpeg", true},
      {"a.gif", "", true},
      {"a.ts", "-c:v mpeg2video", false},
      {"a.flv", "-c:v flv", false},
      {"a.nut", "-c:v mpeg4", false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.file;
    const std::string cmd =
        "ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=32x24:rate=10 -t 1 " +
        std::string(c.options) + " '" + p.string() + "'";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(p)) {
      ADD_FAILURE() << "ffmpeg could not write " << c.file;
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string warnings;
    const int m = open(bytes, warnings);
    EXPECT_EQ(m != 0, c.plays) << c.file << ": " << warnings;
    if (m == 0) continue;
    EXPECT_EQ(plat::movie_width(m), 32) << c.file;
    const int spr = plat::sprite_create(8, 8);
    for (int i = 0; i < 12; ++i)
      EXPECT_TRUE(plat::movie_render_next(m, spr)) << c.file << " frame " << i;
    plat::movie_close(m);
  }
  fs::remove_all(dir);
}

// Hostile movies: frames far larger than a logo are refused when opened, and
// tables that claim tens of millions of samples before FFmpeg indexes them
// (each in one line); frames at the logo limit play and hold their share of
// the content budget while open.
TEST_F(MovieGuard, HostileMoviesStayWithinTheBudgets) {
  if (!fuzz::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg program";
  const struct {
    const char* prefix;
    bool plays;
    const char* warning;
  } kinds[] = {
      {"huge.", false, "larger than a logo may be"},
      {"big.", false, "larger than a logo may be"},
      {"samples.", false, "claim"},
      {"cap.", true, ""},
  };
  int seen = 0;
  for (const fuzz::HostileMovie& hm : fuzz::hostile_movies()) {
    for (const auto& k : kinds) {
      if (hm.name.rfind(k.prefix, 0) != 0) continue;
      ++seen;
      const uint64_t before = plat::content_in_use();
      std::string warnings;
      const int m = open(std::string(hm.bytes.begin(), hm.bytes.end()), warnings);
      EXPECT_EQ(m != 0, k.plays) << hm.name << ": " << warnings;
      if (m == 0) {
        EXPECT_EQ(lines(warnings), 1) << hm.name << ": " << warnings;
        EXPECT_NE(warnings.find(k.warning), std::string::npos) << hm.name << ": " << warnings;
        EXPECT_EQ(plat::content_in_use(), before) << hm.name;
        continue;
      }
      const int w = plat::movie_width(m), h = plat::movie_height(m);
      EXPECT_EQ(w, 1920) << hm.name;
      EXPECT_GE(plat::content_in_use() - before, uint64_t(w) * uint64_t(h) * 8) << hm.name;
      const int spr = plat::sprite_create(w, h);
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(plat::movie_render_next(m, spr)) << hm.name << " frame " << i;
      plat::sprite_free(spr);
      plat::movie_close(m);
      EXPECT_EQ(plat::content_in_use(), before) << hm.name;
    }
  }
  EXPECT_GE(seen, 12);
}

// The sample-table check reads what FFmpeg would index: a table that holds
// its entries passes, one that claims more than its box holds is refused.
TEST_F(MovieGuard, SampleTablesMustHoldWhatTheyClaim) {
  if (!fuzz::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg program";
  const std::vector<uint8_t> mp4 =
      fuzz::ffmpeg_movie("testsrc=size=32x24:rate=10", 10, "-c:v mpeg4", "a.mp4");
  ASSERT_FALSE(mp4.empty());
  // Each table's entry count raised past what its box holds.
  for (const char* table : {"stts", "stsc", "stco", "stss"}) {
    std::vector<uint8_t> b = mp4;
    bool found = false;
    for (size_t i = 4; i + 12 <= b.size() && !found; ++i)
      if (std::memcmp(b.data() + i, table, 4) == 0) {
        fuzz::wr32(b.data() + i + 8, 50000000u);
        found = true;
      }
    if (!found) continue;  // ffmpeg wrote no such table
    std::string warnings;
    EXPECT_EQ(open(std::string(b.begin(), b.end()), warnings), 0) << table;
    EXPECT_NE(warnings.find("claims more than it holds"), std::string::npos)
        << table << ": " << warnings;
  }
  std::string warnings;
  const int m = open(std::string(mp4.begin(), mp4.end()), warnings);
  EXPECT_NE(m, 0) << warnings;
  plat::movie_close(m);
}

}  // namespace
