// The TOML manifest reader of `build`. The input's first byte picks one of the
// example folders (copied to a private folder once), the rest is the manifest
// written there, so that the files it names can be found. A manifest that
// builds is unpacked and built again, which must give the same image.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "author/author.h"
#include "image/layout.h"
#include "image/payload.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path root;
  std::vector<fs::path> dirs;
};

const Folders& folders() {
  static const Folders f = [] {
    Folders r;
    char dir[] = "/tmp/copperline-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    r.root = dir;
    // Removed at exit (a plain array: it outlives the static objects).
    static char made[sizeof dir];
    std::memcpy(made, dir, sizeof dir);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    const fs::path src = COPPERLINE_SOURCE_DIR;
    std::vector<fs::path> from = {src / "assets/default"};
    for (const auto& e : fs::directory_iterator(src / "examples"))
      if (e.is_directory()) from.push_back(e.path());
    std::sort(from.begin() + 1, from.end());
    for (size_t i = 0; i < from.size(); ++i) {
      const fs::path to = r.root / std::to_string(i);
      fs::create_directories(to);
      for (const auto& e : fs::directory_iterator(from[i]))
        if (e.is_regular_file() && e.path().extension() != ".img" &&
            e.path().extension() != ".toml")
          fs::copy_file(e.path(), to / e.path().filename());
      r.dirs.push_back(to);
    }
    return r;
  }();
  return f;
}

bool write(const fs::path& p, const uint8_t* d, size_t n) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(d, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Folders& f = folders();
  const fs::path dir = f.dirs[data[0] % f.dirs.size()];
  const fs::path manifest = dir / "fuzz.toml";
  if (!write(manifest, data + 1, size - 1)) std::abort();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!cl::author::build_image(manifest.string(), bytes, error)) {
    // Always a reason, printed as one line with nothing raw from the manifest.
    if (error.empty()) std::abort();
    for (unsigned char ch : cl::plat::terminal_safe(error))
      if (ch < 0x20 || ch == 0x7F) std::abort();
    return 0;
  }
  cl::image::Image img;
  std::string why;
  if (!cl::image::locate(bytes, img, why)) std::abort();  // build made something that is no image
  const fs::path out = f.root / "unpacked";
  std::error_code ec;
  fs::remove_all(out, ec);
  const bool unpacked = cl::author::unpack_image(img, out.string(), {}, error);
  cl::image::free_all_content();  // the packed areas it opened
  if (!unpacked) return 0;
  std::vector<uint8_t> again;
  if (!cl::author::build_image((out / "demo.toml").string(), again, error) || again != bytes)
    std::abort();
  return 0;
}
