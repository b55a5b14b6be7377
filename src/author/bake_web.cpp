// The web page: web/page.html with the web player (WebAssembly inside its
// JavaScript), the music worklet, the image and the picture table filled in.
//
// The page carries no picture decoder: the pictures the demo decodes are
// decoded here, by a headless run of one frame that records each of them, and
// travel as pixels. The image and that table are packed with our packer and
// written as base64 (in pieces, see pack_pieces).
#include "author/bake_web.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string_view>

#include "author/author.h"
#include "author/internal.h"
#include "author/page_text.h"
#include "author/web_assets.h"
#include "image/payload.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/web.h"
#include "shell/player.h"

namespace cl::author {

namespace {

// Every picture one frame of the demo decodes, by key (the run is headless,
// silent and quiet; the demo's own warnings come again when the page plays).
std::vector<uint8_t> picture_table(const image::Image& img) {
  std::map<uint64_t, plat::Surface> pics;
  plat::set_picture_observer([&pics](const uint8_t* data, size_t size, const plat::Surface& s) {
    pics.emplace(plat::web::picture_key(data, size), s);
  });
  shell::RunOptions opt;
  plat::set_offline(opt.platform);
  opt.platform.mute = true;
  opt.platform.quiet = true;
  opt.no_dialog = true;
  opt.run_after_exit = false;
  opt.max_frames = 1;
  shell::run(img, opt);
  plat::set_picture_observer(nullptr);
  std::vector<uint8_t> t(plat::web::kPictureTag, plat::web::kPictureTag + 4);
  put32(t, uint32_t(pics.size()));
  for (const auto& [key, s] : pics) put_picture(t, key, s);
  return t;
}

}  // namespace

bool is_web_page_name(const std::string& out) {
  std::string l = out;
  std::transform(l.begin(), l.end(), l.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  auto ends = [&](std::string_view suf) {
    return l.size() > suf.size() && l.compare(l.size() - suf.size(), suf.size(), suf) == 0;
  };
  return ends(".html") || ends(".htm");
}

int bake_web_page(const image::Image& img, const std::string& out) {
  WebAssets a;
  if (!web_assets(a)) {
    std::fprintf(stderr,
                 "copperline bake: this copperline was built without the web player "
                 "(Emscripten was missing); cannot write %s\n",
                 out.c_str());
    return 1;
  }
  const std::vector<uint8_t> table = picture_table(img);
  const std::vector<uint8_t> packed_image = pack_pieces(img.bytes);
  const std::vector<uint8_t> packed_pics = pack_pieces(table);
  std::string data = "[\"" + base64(packed_image) + "\",\"" + base64(packed_pics) + "\"]";
  // The music player (libopenmpt for the worklet, most of the page's size) comes only
  // with module music: SID and V2 have no player on the web, and a demo without music
  // needs none.
  const music::Kind kind = music::kind_of(img.i32(image::Block::MUS, 8));
  const bool modules =
      (kind == music::Kind::FMOD || kind == music::Kind::XMR) && img.i32(image::Block::MUS, 12) > 0;
  std::string worklet;
  if (modules && !a.libopenmpt.empty()) {
    // The library's module ends by exporting its factory; the processor uses it directly.
    std::string lib(a.libopenmpt);
    const size_t e = lib.rfind("export default libopenmpt;");
    if (e != std::string::npos) lib.erase(e);
    worklet = lib + "\n" + std::string(a.processor);
  }
  std::string title = html_text(plat::cp1252_to_utf8(img.text(image::Block::SCR, 36, 20)));
  if (title.empty()) title = "Copperline";
  const std::string exit_key = std::to_string(img.i32(image::Block::SCR, 28));
  std::string page;
  const bool ok = !closes_script(worklet) && !closes_script(a.player) &&
                  expand(a.page,
                         {{"WORKLET", worklet},
                          {"PLAYER", a.player},
                          {"DATA", data},
                          {"TITLE", title},
                          {"EXITKEY", exit_key}},
                         page);
  if (!ok) {
    std::fprintf(stderr, "copperline bake: the page template of this copperline is damaged\n");
    return 1;
  }
  std::string err;
  if (!write_file_atomic(out, std::vector<uint8_t>(page.begin(), page.end()), err, 0644)) {
    std::fprintf(stderr, "copperline bake: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace cl::author
