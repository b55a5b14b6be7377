// The editor page's core (web/web.cmake: copperline_edit): the web player's
// sources with the authoring code, driven by web/editor/editor.js. The demo's
// folder lives in the module's memory file system (/demo); the page writes
// the files there, and the core builds the manifest with the same build_image
// as `copperline build`, so the preview plays the image `build` writes.
//
// Pictures: the web player has no picture decoder; it looks pictures up by
// their bytes in a table (plat::web::set_pictures). The page adds each picture
// file (decoded by the server as the native player does, or by the browser;
// BMP by our own reader here) before a build checks or a run shows it.
//
// Every call returns at once but cl_edit_play, which plays paced by the page
// (asyncify) until cl_edit_stop; the page calls nothing else while it plays.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/help_manifest.h"
#include "author/author.h"
#include "author/page_text.h"
#include "author/manifest_edit.h"
#include "image/layout.h"
#include "image/payload.h"
#include "media/bmp.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/web.h"
#include "shell/player.h"

// The default demo is not assembled into the web core: the page carries it.
extern "C" const uint8_t cl_default_image_start[] = {0};
extern "C" const uint8_t cl_default_image_end[] = {0};

namespace cl::shell {
int run_setup_dialog() { return 0; }
}  // namespace cl::shell

namespace {

using namespace cl;
using author::base64;
using author::pack_pieces;
using author::put32;
using author::put_picture;

std::string g_result;          // the last call's text answer
std::string g_error;           // the last call's error line
std::vector<uint8_t> g_image;  // the last good image
bool g_stop = false;

// The pictures the page decoded, each with the file it came from. The player
// hands a picture area's content over as the area holds it: the file, then
// zeros to the end of the area (or of the unpacked payload), so a lookup by
// the exact bytes falls back to the longest file they start with, the rest
// all zeros (PNG and BMP readers stop where the file says it ends).
struct Picture {
  std::vector<uint8_t> file;
  plat::Surface s;
};
std::vector<Picture> g_pics;
std::map<uint64_t, size_t> g_by_key;           // every byte string seen so far, to its picture
std::map<uint64_t, size_t>* g_seen = nullptr;  // records the pictures a run decodes

bool zeros(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

bool decode(const uint8_t* data, size_t size, plat::Surface& out, std::string& why) {
  const uint64_t key = plat::web::picture_key(data, size);
  auto it = g_by_key.find(key);
  if (it == g_by_key.end()) {
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < g_pics.size(); ++i) {
      const std::vector<uint8_t>& f = g_pics[i].file;
      if (f.size() <= size && (best == SIZE_MAX || f.size() > g_pics[best].file.size()) &&
          std::memcmp(f.data(), data, f.size()) == 0 && zeros(data + f.size(), size - f.size()))
        best = i;
    }
    if (best == SIZE_MAX) {
      why =
          size >= 8 && (std::memcmp(data, "\x89PNG", 4) == 0 || (data[0] == 'B' && data[1] == 'M'))
              ? "the page could not decode this picture"
              : "not a PNG or BMP picture";
      return false;
    }
    it = g_by_key.emplace(key, best).first;
  }
  if (g_seen) g_seen->emplace(key, it->second);
  out = g_pics[it->second].s;
  out.keyed = true;
  return true;
}

void add_picture(const uint8_t* data, size_t n, int w, int h, const uint32_t* px) {
  Picture p;
  p.file.assign(data, data + n);
  p.s = plat::Surface(w, h);
  std::memcpy(p.s.px.data(), px, size_t(w) * size_t(h) * 4);
  p.s.has_alpha = false;
  for (uint32_t v : p.s.px) p.s.has_alpha = p.s.has_alpha || v < 0xFF000000u;
  const uint64_t key = plat::web::picture_key(data, n);
  auto it = g_by_key.find(key);
  if (it != g_by_key.end()) {
    g_pics[it->second] = std::move(p);
    return;
  }
  g_pics.push_back(std::move(p));
  g_by_key[key] = g_pics.size() - 1;
  plat::web::set_picture_decoder(decode);
}

std::string json_text(const std::string& s) { return plat::json_quote(s); }

}  // namespace

EM_JS(void, cl_js_edit_warning, (const char* json), {
  if (Module.clWarning) Module.clWarning(JSON.parse(UTF8ToString(json)));
});
EM_JS(void, cl_js_edit_frame, (double frame), {
  if (Module.clFrame) Module.clFrame(frame);
});

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* cl_edit_error() { return g_error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* cl_edit_result() { return g_result.c_str(); }

// The field table, as `help manifest --json` gives it.
EMSCRIPTEN_KEEPALIVE const char* cl_edit_fields() {
  g_result = app::manifest_help(true);
  return g_result.c_str();
}

// A picture the page decoded: the file's bytes and its w * h pixels (0xAARRGGBB).
EMSCRIPTEN_KEEPALIVE void cl_edit_add_picture(const uint8_t* data, int n, int w, int h,
                                              const uint32_t* px) {
  if (n < 0 || w <= 0 || h <= 0) return;
  add_picture(data, size_t(n), w, h, px);
}

// A BMP file decoded by our own reader: 1, or 0 with the reason in cl_edit_error.
EMSCRIPTEN_KEEPALIVE int cl_edit_add_bmp(const uint8_t* data, int n) {
  gfx::Surface s;
  std::string why;
  if (n < 2 || data[0] != 'B' || data[1] != 'M' ||
      !media::decode_bmp_layouts(data, size_t(n), s, why)) {
    g_error = why.empty() ? "not a BMP picture" : why;
    return 0;
  }
  add_picture(data, size_t(n), s.w, s.h, s.px.data());
  return 1;
}

// Builds the manifest (a path in the memory file system). 1: the image is the
// new last good one; 0: cl_edit_error holds build's one line.
EMSCRIPTEN_KEEPALIVE int cl_edit_build(const char* manifest) {
  std::vector<uint8_t> img;
  std::string err;
  plat::web::set_picture_decoder(decode);
  if (!author::build_image(manifest, img, err)) {
    g_error = err;
    return 0;
  }
  g_image = std::move(img);
  return 1;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* cl_edit_image() { return g_image.data(); }
EMSCRIPTEN_KEEPALIVE int cl_edit_image_size() { return int(g_image.size()); }

// Takes an image file (the page's open) as the last good image and writes its
// manifest and files into `dir`. 1, or 0 with the reason.
EMSCRIPTEN_KEEPALIVE int cl_edit_unpack(const uint8_t* data, int n, const char* dir) {
  image::Image img;
  std::string why;
  std::vector<uint8_t> file(data, data + n);
  if (!image::locate(file, img, why)) {
    g_error = "not a demo image: " + why;
    return 0;
  }
  if (!author::unpack_image(img, dir, {}, why)) {
    g_error = why;
    return 0;
  }
  g_image = img.bytes;
  return 1;
}

// The first character of a UTF-8 text that Windows-1252 (the image's texts) has
// not, as its code point; 0 when it has them all.
EMSCRIPTEN_KEEPALIVE int cl_edit_outside_cp1252(const char* text) {
  std::string out;
  uint32_t bad = 0;
  return plat::utf8_to_cp1252(text, out, bad) ? 0 : int(bad);
}

// Manifest edits: the new text in cl_edit_result, or 0 with the reason.
// `quote`: the value is plain text, written as a TOML string.
EMSCRIPTEN_KEEPALIVE int cl_edit_set(const char* text, const char* key, const char* value,
                                     int quote) {
  std::string t = text, err;
  if (!author::manifest_set(t, key, quote ? author::toml_quote(value) : std::string(value), err)) {
    g_error = err;
    return 0;
  }
  g_result = std::move(t);
  return 1;
}
EMSCRIPTEN_KEEPALIVE int cl_edit_remove(const char* text, const char* key) {
  std::string t = text, err;
  if (!author::manifest_remove(t, key, err)) {
    g_error = err;
    return 0;
  }
  g_result = std::move(t);
  return 1;
}
// The manifest as JSON in cl_edit_result, or 0 with the parse error.
EMSCRIPTEN_KEEPALIVE int cl_edit_values(const char* text) {
  std::string err;
  if (!author::manifest_json(text, g_result, err)) {
    g_error = err;
    return 0;
  }
  return 1;
}

EMSCRIPTEN_KEEPALIVE void cl_edit_stop() { g_stop = true; }

}  // extern "C"

namespace {

// One run of the last good image. `still`: frame `frame` drawn on the virtual
// clock as `render` draws it and shown; else played from there, paced by the
// page, until cl_edit_stop. Returns the last frame drawn (0: no image).
int64_t run_image(int64_t frame, bool still) {
  image::Image img;
  std::string why;
  if (g_image.empty() || !image::locate(g_image, img, why)) return 0;
  img.source = "editor";
  plat::set_program_dir("./");
  shell::RunOptions opt;
  opt.platform.virtual_clock = true;
  opt.no_dialog = true;
  opt.run_after_exit = false;
  opt.platform.mute = still;
  opt.platform.has_seed = true;  // the seed `render` takes without --seed is the clock's:
  opt.platform.seed = 1;         // the editor's frames are those of --seed 1
  if (frame > 1) opt.start_frame = frame;
  plat::web::set_test_mode(still);
  plat::web::reset_pacing();
  int64_t drawn = 0;
  if (still) {
    opt.max_frames = std::max<int64_t>(frame, 1);
    opt.on_frame = [&drawn, &opt](int64_t f, const plat::Surface& back) {
      drawn = f;
      if (f == opt.max_frames) plat::web::present(back, false);
    };
  } else {
    g_stop = false;
    opt.on_frame = [&drawn](int64_t f, const plat::Surface&) {
      drawn = f;
      cl_js_edit_frame(double(f));
    };
    opt.on_pass = [](int64_t, bool) { return !g_stop; };
  }
  auto old = plat::set_warning_sink([](const plat::Warning& w) {
    cl_js_edit_warning(("{\"block\": " + json_text(w.block) + ", \"field\": " + json_text(w.field) +
                        ", \"text\": " + json_text(w.text) + "}")
                           .c_str());
  });
  shell::run(img, opt);
  plat::set_warning_sink(old);
  return drawn;
}

}  // namespace

extern "C" {

// Frame `frame` (from 1) of the last good image on the page's canvas.
EMSCRIPTEN_KEEPALIVE double cl_edit_show(double frame) {
  return double(run_image(int64_t(frame), true));
}
// Plays from `frame` until cl_edit_stop; returns the last frame drawn.
EMSCRIPTEN_KEEPALIVE double cl_edit_play(double frame) {
  return double(run_image(int64_t(frame), false));
}

}  // extern "C"

extern "C" {

// What web/page.html needs to play the last good image, as `bake … .html`
// fills it in, in cl_edit_result as JSON: {data, title, exit_key, modules}.
// The picture table holds the pictures one frame of the demo decodes.
EMSCRIPTEN_KEEPALIVE int cl_edit_page_data() {
  image::Image img;
  std::string why;
  if (g_image.empty() || !image::locate(g_image, img, why)) {
    g_error = "no image to bake: " + why;
    return 0;
  }
  std::map<uint64_t, size_t> seen;
  g_seen = &seen;
  run_image(1, true);
  g_seen = nullptr;
  std::vector<uint8_t> t(plat::web::kPictureTag, plat::web::kPictureTag + 4);
  put32(t, uint32_t(seen.size()));
  for (const auto& [key, i] : seen) put_picture(t, key, g_pics[i].s);
  const music::Kind kind = music::kind_of(img.i32(image::Block::MUS, 8));
  const bool modules =
      (kind == music::Kind::FMOD || kind == music::Kind::XMR) && img.i32(image::Block::MUS, 12) > 0;
  g_result =
      "{\"data\": [\"" + base64(pack_pieces(img.bytes)) + "\", \"" + base64(pack_pieces(t)) +
      "\"], \"title\": " + json_text(plat::cp1252_to_utf8(img.text(image::Block::SCR, 36, 20))) +
      ", \"exit_key\": " + std::to_string(img.i32(image::Block::SCR, 28)) +
      ", \"modules\": " + (modules ? "true" : "false") + "}";
  return 1;
}

}  // extern "C"
