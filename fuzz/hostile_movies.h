// Hostile movie logos of each container the player opens, made by the ffmpeg
// program at run time: frames far larger than a logo may be, frames at the
// logo limit, and MP4/MOV files whose sample tables claim tens of millions of
// samples. The fuzz seeds, the movie guard tests and the hostile benchmark
// share them. Without ffmpeg the list is empty.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cl::fuzz {

struct HostileMovie {
  std::string name;  // file name: its extension names the container
  std::vector<uint8_t> bytes;
};

inline bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// `frames` frames of the lavfi source `src`, written by ffmpeg with `options`
// as `name` (its extension picks the container); empty when that fails.
inline std::vector<uint8_t> ffmpeg_movie(const std::string& src, int frames,
                                         const std::string& options, const std::string& name) {
  char t[] = "/tmp/cl-hostile-movie-XXXXXX";
  if (!mkdtemp(t)) return {};
  const std::filesystem::path dir = t, p = dir / name;
  const std::string cmd = "ffmpeg -loglevel quiet -nostdin -y -f lavfi -i '" + src +
                          "' -frames:v " + std::to_string(frames) + " " + options + " '" +
                          p.string() + "'";
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(p, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return out;
}

inline uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Makes every track of an MP4/MOV file claim `count` samples of one byte
// each (stsz with a constant size) lasting one tick (stts): a few bytes that
// ask for an index of `count` entries. False when it has no such tables.
inline bool claim_samples(std::vector<uint8_t>& mov, uint32_t count) {
  int patched = 0;
  for (size_t i = 4; i + 20 <= mov.size(); ++i) {
    uint8_t* p = mov.data() + i;
    if (std::memcmp(p, "stsz", 4) == 0 && rd32(p - 4) >= 20) {
      wr32(p + 8, 1);  // sample size
      wr32(p + 12, count);
      ++patched;
    } else if (std::memcmp(p, "stts", 4) == 0 && rd32(p - 4) >= 24 && rd32(p + 8) >= 1) {
      wr32(p + 8, 1);  // one entry
      wr32(p + 12, count);
      wr32(p + 16, 1);
      ++patched;
    }
  }
  return patched > 0;
}

inline std::vector<HostileMovie> hostile_movies() {
  std::vector<HostileMovie> v;
  if (!have_ffmpeg()) return v;
  auto add = [&](const std::string& name, const std::string& src, int frames,
                 const std::string& options) {
    std::vector<uint8_t> b = ffmpeg_movie(src, frames, options, name);
    if (!b.empty()) v.push_back({name, std::move(b)});
  };
  const std::string huge = "color=c=red:size=8192x8192:rate=10";
  const std::string big = "testsrc=size=4096x4096:rate=10";
  const std::string cap = "testsrc=size=1920x1080:rate=10";
  add("huge.gif", huge, 3, "");
  add("big.gif", "color=c=blue:size=4096x4096:rate=10", 3, "");
  add("cap.gif", cap, 3, "-vf format=rgb8");
  add("huge.webm", huge, 3, "-c:v libvpx-vp9 -b:v 10k -deadline realtime -cpu-used 8");
  add("cap.webm", cap, 3, "-c:v libvpx-vp9 -b:v 50k -deadline realtime -cpu-used 8");
  add("big.avi", big, 2, "-c:v mpeg4 -q:v 31");
  add("cap.avi", cap, 3, "-c:v mpeg4 -q:v 31");
  add("cap.mp4", cap, 3, "-c:v mpeg4 -q:v 31");
  add("cap.mov", cap, 3, "-c:v mjpeg -q:v 31");
  add("cap.mkv", cap, 3, "-c:v mpeg4 -q:v 31");
  add("cap.mpg", cap, 3, "-c:v mpeg1video -r 25 -q:v 31 -f mpeg");
  for (const char* name : {"samples.mp4", "samples.mov"}) {
    std::vector<uint8_t> b = ffmpeg_movie("testsrc=size=32x24:rate=10", 10, "-c:v mpeg4", name);
    if (!b.empty() && claim_samples(b, 80000000u)) v.push_back({name, std::move(b)});
  }
  return v;
}

}  // namespace cl::fuzz
