#include "app/info.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "image/payload.h"
#include "image/run.h"
#include "music/music.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace cl::app {

namespace {

using image::Block;
using Value = std::variant<int64_t, double, std::string, bool>;

std::string fmt(const Value& v, bool json) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", *d);
    std::string s = b;
    if (json && (s == "nan" || s == "inf" || s == "-inf" || s == "-nan")) return "null";
    return s;
  }
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  const std::string& s = std::get<std::string>(v);
  if (json) return plat::json_quote(s);
  std::string q(1, '"');
  q.append(plat::terminal_safe(plat::cp1252_to_utf8(s))).push_back('"');
  return q;
}

// A tiny tree writer that prints either indented text or JSON.
struct Node {
  std::string key;
  std::optional<Value> value;
  std::vector<Node> kids;
  bool array = false;
  Node& add(const std::string& k, Value v) {
    kids.push_back(Node{k, v, {}, false});
    return kids.back();
  }
  Node& obj(const std::string& k, bool arr = false) {
    kids.push_back(Node{k, std::nullopt, {}, arr});
    return kids.back();
  }
};

void write_json(const Node& n, std::string& o, int depth) {
  std::string pad(size_t(depth) * 2, ' ');
  if (n.value) {
    o += fmt(*n.value, true);
    return;
  }
  o += n.array ? "[" : "{";
  for (size_t i = 0; i < n.kids.size(); ++i) {
    o += i ? ",\n" : "\n";
    o += pad + "  ";
    if (!n.array) o += plat::json_quote(n.kids[i].key) + ": ";
    write_json(n.kids[i], o, depth + 1);
  }
  if (!n.kids.empty()) o += "\n" + pad;
  o += n.array ? "]" : "}";
}

const Value* field(const Node& n, const std::string& key) {
  for (const Node& k : n.kids)
    if (k.key == key && k.value) return &*k.value;
  return nullptr;
}

// One line per block and per area.
void write_blocks(const Node& blocks, std::string& o) {
  for (const Node& b : blocks.kids) {
    o += "  " + std::get<std::string>(*field(b, "kind")) + " at " +
         fmt(*field(b, "offset"), false) + ", slot " + fmt(*field(b, "slot_size"), false) + "\n";
    for (const Node& a : b.kids) {
      if (a.key != "areas") continue;
      for (const Node& ar : a.kids) {
        std::string line = "    +" + fmt(*field(ar, "offset"), false) + " " +
                           std::get<std::string>(*field(ar, "what")) + " (" +
                           fmt(*field(ar, "size"), false) + " bytes): ";
        if (field(ar, "missing")) {
          o += line + "missing\n";
          continue;
        }
        bool packed = std::get<bool>(*field(ar, "packed"));
        const Value* dmg = field(ar, "damaged");
        if (dmg && std::get<bool>(*dmg)) {
          o += line + "packed, DAMAGED\n";
          continue;
        }
        line += std::string(packed ? "packed, " : "plain, ") + fmt(*field(ar, "content_size"), false) +
                " bytes";
        if (const Value* d = field(ar, "picture_decodes")) {
          if (std::get<bool>(*d))
            line += ", picture " + fmt(*field(ar, "picture_width"), false) + " x " +
                    fmt(*field(ar, "picture_height"), false);
          else
            line += ", picture does not decode";
        }
        o += line + "\n";
      }
    }
  }
}

void write_text(const Node& n, std::string& o, int depth) {
  for (size_t i = 0; i < n.kids.size(); ++i) {
    const Node& k = n.kids[i];
    if (depth == 0 && k.key == "blocks") {
      o += "blocks:\n";
      write_blocks(k, o);
      continue;
    }
    std::string pad(size_t(depth) * 2, ' ');
    std::string label = k.key;
    if (n.array) label = std::string("[").append(std::to_string(i)).append("]");
    if (k.value) {
      o += pad + label + ": " + fmt(*k.value, false) + "\n";
    } else {
      o += pad + label + ":\n";
      write_text(k, o, depth + 1);
    }
  }
}

size_t used_bytes(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

bool is_picture_area(const image::AreaInfo& a) {
  std::string w = a.what;
  return w.find("picture") != std::string::npos || w.find("font") != std::string::npos ||
         w == "logo";
}

void add_settings(Node& s) {
  const Settings& g = cl::run().settings;
  Node& w = s.obj("switches");
  const Switches& x = g.sw;
  const std::pair<const char*, int32_t> sws[] = {
      {"starfield", x.starfield},         {"scroller1", x.scroller1},
      {"scroller2", x.scroller2},         {"separator_bars", x.separator_bars},
      {"copper_bars", x.copper_bars},     {"raster_bars", x.raster_bars},
      {"music", x.music},                 {"logo", x.logo},
      {"background", x.background},       {"top_line", x.top_line},
      {"bottom_line", x.bottom_line},     {"bobs3d", x.bobs3d},
      {"info_pages", x.info_pages},       {"dot_object", x.dot_object},
      {"vector_object", x.vector_object}, {"bouncing_bobs", x.bouncing_bobs}};
  for (auto& [k, v] : sws) w.add(k, int64_t(v));
  auto I = [&](const char* k, int32_t v) { s.add(k, int64_t(v)); };
  auto F = [&](const char* k, float v) { s.add(k, double(v)); };
  I("player_kind", g.player_kind);
  I("music_size", g.music_size);
  I("setup_dialog", g.setup_dialog);
  I("screen_depth", g.screen_depth);
  I("screen_mode", g.screen_mode);
  I("window_width", g.window_width);
  I("window_height", g.window_height);
  I("screen_width", g.screen_width);
  I("screen_height", g.screen_height);
  I("border_percent", g.border_percent);
  I("border_height", g.border_height);
  I("exit_key", g.exit_key);
  I("background_colour", g.background_colour);
  s.add("demo_title", g.demo_title);
  I("frame_rate_cap", g.frame_rate_cap);
  I("bob_count", g.bob_count);
  I("bob_size", g.bob_size);
  I("bob_alpha", g.bob_alpha);
  I("bob_turning", g.bob_turning);
  s.add("dot_shape", g.dot_shape);
  I("dot_x_swing", g.dot_x_swing);
  I("dot_y_swing", g.dot_y_swing);
  I("dot_shading", g.dot_shading);
  F("dot_x_swing_step", g.dot_x_swing_step);
  F("dot_y_swing_step", g.dot_y_swing_step);
  F("dot_rot_x", g.dot_rot_x);
  F("dot_rot_y", g.dot_rot_y);
  F("dot_rot_z", g.dot_rot_z);
  I("info_x", g.info_x);
  I("info_y", g.info_y);
  I("info_reveal", g.info_reveal);
  I("info_align", g.info_align);
  I("info_last_line", g.info_last_line);
  I("info_page_time", g.info_page_time);
  I("info_font", g.info_font);
  I("info_last_page", g.info_last_page);
  I("star_count", g.star_count);
  I("star_layers", g.star_layers);
  I("star_type", g.star_type);
  F("star_speed", g.star_speed);
  I("star_rot_x", g.star_rot_x);
  I("star_rot_y", g.star_rot_y);
  I("star_rot_z", g.star_rot_z);
  I("star_picture", g.star_picture);
  I("top_scrolls", g.top_scrolls);
  I("top_speed", g.top_speed);
  I("top_y", g.top_y);
  I("bottom_scrolls", g.bottom_scrolls);
  I("bottom_speed", g.bottom_speed);
  I("bottom_y", g.bottom_y);
  I("scroller1_wave_height", g.scroller1_wave_height);
  I("scroller1_wave_speed", g.scroller1_wave_speed);
  I("scroller1_y", g.scroller1_y);
  I("scroller2_wave_height", g.scroller2_wave_height);
  I("scroller2_wave_speed", g.scroller2_wave_speed);
  I("scroller2_y", g.scroller2_y);
  I("separator_colour", g.separator_colour);
  // As the build step sets it: after the copper bars (limited to 0..98) when they are built.
  I("separator_number", g.sw.separator_bars && g.sw.copper_bars
                            ? std::clamp(g.copper_count, 0, 98) + 1
                            : g.separator_number);
  I("copper_count", g.copper_count);
  I("copper_speed", g.copper_speed);
  I("copper_height", g.copper_height);
  I("copper_colour", g.copper_colour);
  I("copper_area_height", g.copper_area_height);
  I("copper_centre", g.copper_centre);
  I("raster_colour", g.raster_colour);
  F("raster_motion", g.raster_motion);
  I("raster_setting1", g.raster_setting1);
  I("raster_setting2", g.raster_setting2);
  I("raster_setting3", g.raster_setting3);
  I("raster_setting4", g.raster_setting4);
  I("logo_sprite", g.logo_sprite);
  I("logo_mode", g.logo_mode);
  I("logo_x", g.logo_x);
  I("logo_y", g.logo_y);
  I("logo_fade", g.logo_fade);
  I("logo_fade_step", g.logo_fade_step);
  I("logo_fade_max", g.logo_fade_max);
  I("logo_movie", g.logo_movie);
  I("movie_delay", g.movie_delay);
  I("movie_size", g.movie_size);
  I("background_sprite", g.background_sprite);
  I("vec_x", g.vec_x);
  I("vec_y", g.vec_y);
  I("vec_distance", g.vec_distance);
  F("vec_turn_x", g.vec_turn_x);
  F("vec_turn_y", g.vec_turn_y);
  F("vec_turn_z", g.vec_turn_z);
  F("vec_swing_x", g.vec_swing_x);
  F("vec_swing_y", g.vec_swing_y);
  F("vec_swing_d", g.vec_swing_d);
  I("bob3d_x", g.bob3d_x);
  I("bob3d_y", g.bob3d_y);
  I("bob3d_depth", g.bob3d_depth);
  F("bob3d_turn_z", g.bob3d_turn_z);
  F("bob3d_turn_y", g.bob3d_turn_y);
  F("bob3d_turn_x", g.bob3d_turn_x);
  F("bob3d_swing_x", g.bob3d_swing_x);
  F("bob3d_swing_y", g.bob3d_swing_y);
  F("bob3d_swing_d", g.bob3d_swing_d);
  // Derived text-line positions for the standing lines.
  I("top_line_y", g.top_y);
  I("bottom_line_y", g.bottom_y);
}

}  // namespace

std::string describe_image(const image::Image& img, bool json, plat::Options opt) {
  Node root;
  root.add("source", img.source);
  root.add("found_at", int64_t(img.found_at));
  root.add("version", img.version);
  root.add("version_ok", img.version == image::kVersion);
  root.add("fin_offset", int64_t(img.fin_offset));

  plat::set_offline(opt);
  opt.quiet = true;
  plat::init(opt);
  cl::run().image = img;

  Node& blocks = root.obj("blocks", true);
  for (int b = 0; b < image::kBlockCount; ++b) {
    Node& n = blocks.obj("");
    n.add("kind", std::string(image::block_kind(Block(b))));
    n.add("offset", int64_t(b == int(Block::FIN) ? img.fin_offset : image::block_start(Block(b))));
    n.add("slot_size", int64_t(image::kBlocks[size_t(b)].slot));
    Node& as = n.obj("areas", true);
    for (const image::AreaInfo& a : image::areas()) {
      if (int(a.block) != b) continue;
      Node& an = as.obj("");
      an.add("offset", int64_t(a.offset));
      an.add("size", int64_t(a.size));
      an.add("what", std::string(a.what));
      const uint8_t* p = img.area(a.block, a.offset);
      if (!p) {
        an.add("missing", true);
        continue;
      }
      bool packed = a.packable && a.size >= 4 && p[0] == 'Z' && p[1] == 'E' && p[2] == 'V' && p[3] == 'A';
      an.add("packed", packed);
      image::Content c{p, used_bytes(p, a.size), false, true};
      if (packed) {
        c = image::open_payload(p, a.size, 0, "");
        an.add("damaged", !c.ok);
      }
      an.add("content_size", int64_t(c.ok ? c.size : 0));
      if (c.ok && is_picture_area(a) && c.size > 0 && !(a.block == Block::LG0 && img.i32(Block::LG0, 32))) {
        plat::Surface s;
        bool dec = plat::decode_picture(c.data, c.size, s);
        an.add("picture_decodes", dec);
        if (dec) {
          an.add("picture_width", int64_t(s.w));
          an.add("picture_height", int64_t(s.h));
        }
      }
      if (packed) image::release_content(c);
    }
  }
  image::free_all_content();

  shell::RunOptions ro;
  ro.platform = opt;
  ro.no_dialog = true;
  Node& settings = root.obj("settings");
  if (shell::read_demo_settings(ro)) {
    add_settings(settings);
    shell::reset_timeline();
    Node& tl = root.obj("timeline");
    shell::arm_timeline();
    const shell::Timeline& t = cl::run().shell->timeline;
    tl.add("demo_length", int64_t(t.demo_length));
    tl.add("second_length", int64_t(t.second_length));
    tl.add("time_display", int64_t(t.time_display));
    Node& es = tl.obj("entries", true);
    for (int i = 0; i < shell::kTimelineEntries; ++i) {
      Node& e = es.obj("");
      e.add("effect", std::string(shell::timeline_entry_name(i)));
      e.add("start_second", int64_t(t.entries[size_t(i)].start_second));
      e.add("stop_second", int64_t(t.entries[size_t(i)].stop_second));
      e.add("scheduled", t.entries[size_t(i)].restart_mark != 0);
    }
    if (cl::run().settings.screen_mode == 1) {
      music::toggle();
    } else {
      music::toggle();
    }
  }
  std::string dll = music::describe_dll(json);
  plat::shutdown();

  std::string out;
  if (json) {
    write_json(root, out, 0);
    // The library report is JSON of its own: splice it in as "dll".
    if (!out.empty() && out.back() == '}') {
      out.pop_back();
      while (!out.empty() && out.back() == '\n') out.pop_back();
      out += ",\n  \"dll\": " + dll + "\n}";
    }
    out += "\n";
  } else {
    write_text(root, out, 0);
    out += "dll:\n" + dll;
  }
  return out;
}

}  // namespace cl::app
