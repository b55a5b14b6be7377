// Finding an image in a file (with or without a bake trailer), then the
// settings reader and the `info` report, as text and as JSON.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/info.h"
#include "image/layout.h"
#include "image_input.h"

namespace {

const std::string& temp_path() {
  static const std::string path = [] {
    char dir[] = "/tmp/copperline-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    static char made[sizeof dir];  // a plain array: it outlives the static objects
    std::memcpy(made, dir, sizeof dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::string(dir) + "/image.bin";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = cl::fuzz::image_file(data, size);
  cl::image::Image img;
  std::string why;
  bool found;
  if (file.size() >= 16 &&
      std::memcmp(file.data() + file.size() - 8, cl::image::kBakeMagic, 8) == 0) {
    // A bake trailer: only the file reader looks for it.
    FILE* f = std::fopen(temp_path().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    cl::image::has_baked_image(temp_path());
    found = cl::image::load_file(temp_path(), img, why);
  } else {
    found = cl::image::locate(file, img, why);
  }
  if (!found) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  img.source = "fuzz";
  cl::plat::Options opt;
  opt.mute = true;
  opt.display_w = 320;
  opt.display_h = 240;
  // Nothing from the image reaches the terminal raw: no control byte but the
  // line ends of the report itself.
  for (bool json : {false, true})
    for (unsigned char ch : cl::app::describe_image(img, json, opt))
      if ((ch < 0x20 && ch != '\n') || ch == 0x7F) std::abort();
  return 0;
}
