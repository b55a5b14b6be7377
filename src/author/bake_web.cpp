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
#include "author/web_assets.h"
#include "image/payload.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/web.h"
#include "shell/player.h"

namespace cl::author {

namespace {

std::string base64(const std::vector<uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i < in.size()) {
    const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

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
  for (const auto& [key, s] : pics) {
    put32(t, uint32_t(key));
    put32(t, uint32_t(key >> 32));
    put32(t, uint32_t(s.w));
    put32(t, uint32_t(s.h));
    put32(t, s.has_alpha ? 1 : 0);
    for (uint32_t p : s.px) put32(t, p);
  }
  return t;
}

// Packed in pieces of 512 KiB, each a payload of our packer: "ZEVA" + size +
// stream, behind its own length (u32); a payload holds at most 64 MiB, and a
// picture table can be larger.
std::vector<uint8_t> pack_pieces(const std::vector<uint8_t>& in) {
  constexpr size_t kPiece = 512 * 1024;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < in.size(); at += kPiece) {
    const std::vector<uint8_t> p =
        image::pack_payload(in.data() + at, std::min(kPiece, in.size() - at));
    put32(out, uint32_t(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::string html_text(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// The template with each "@NAME@" mark replaced by its text, in one pass (a
// text put in is never searched for marks). False when a mark is missing.
bool expand(std::string_view tpl, const std::map<std::string, std::string_view>& marks,
            std::string& out) {
  out.clear();
  size_t used = 0;
  size_t at = 0;
  while ((at = tpl.find('@', at)) != std::string_view::npos) {
    const size_t end = tpl.find('@', at + 1);
    if (end == std::string_view::npos) break;
    auto it = marks.find(std::string(tpl.substr(at + 1, end - at - 1)));
    if (it == marks.end()) {
      at = end;
      continue;
    }
    out.append(tpl.substr(0, at)).append(it->second);
    tpl.remove_prefix(end + 1);
    at = 0;
    ++used;
  }
  out.append(tpl);
  return used == marks.size();
}

// Script text inside the page must not close its element early.
bool closes_script(std::string_view s) {
  for (size_t at = s.find("</"); at != std::string_view::npos; at = s.find("</", at + 2)) {
    std::string w(s.substr(at + 2, 6));
    std::transform(w.begin(), w.end(), w.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (w == "script") return true;
  }
  return false;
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
