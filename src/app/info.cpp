/*
 * Collects a report on a demo image in a tree of Node and prints the tree as text or JSON.
 * describe_image() first looks at the blocks and areas of the image, then starts the platform
 * layer's settings and timeline steps and copies their results from the shared cl::run() state.
 * write_json() prints whatever the tree holds, while write_text() hands the blocks to
 * write_blocks(), which looks up keys by name. Those keys and their value types must therefore
 * stay in step with what describe_image() adds. The library report is made separately and joined
 * on at the end.
 */
#include "app/info.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "image/fields.h"
#include "image/payload.h"
#include "image/run.h"
#include "music/music.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace cl::app {

namespace {

using image::Block;
using Value = std::variant<int64_t, double, std::string, bool>;

// Numbers and switches look the same in both forms; strings differ, as the text form converts them
// from code page 1252 to UTF-8 first.
std::string fmt(const Value& v, bool json) {
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", *d);
    std::string s = b;
    // JSON has no spelling for infinity or NaN, so these become null; the text form prints them as
    // they are.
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
  // A node with a value is a leaf; without one it is an object or, with `array` set, a list. Both
  // writers ignore the keys of a list's items, which is why these are added with an empty key.
  std::string key;
  std::optional<Value> value;
  std::vector<Node> kids;
  bool array = false;
  // The reference returned points into `kids` and is good only until the next add() or obj() on
  // the same node, which may move the vector. Fill a child completely before adding its next
  // sibling.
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
  // The closing bracket gets its own line only when there are children, so an empty node prints as
  // {} or [].
  if (!n.kids.empty()) o += "\n" + pad;
  o += n.array ? "]" : "}";
}

// Finds the first child of that name that holds a value; a child that is an object or a list
// counts as not found. Callers that use the result unchecked rely on describe_image() always
// adding the key.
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
        // This test comes first because a missing area has no "packed" or "content_size" to look
        // up.
        if (field(ar, "missing")) {
          o += line + "missing\n";
          continue;
        }
        bool packed = std::get<bool>(*field(ar, "packed"));
        // Only packed areas have this key, so a null pointer here means a plain area and not an
        // error.
        const Value* dmg = field(ar, "damaged");
        if (dmg && std::get<bool>(*dmg)) {
          o += line + "packed, DAMAGED\n";
          continue;
        }
        line += std::string(packed ? "packed, " : "plain, ") +
                fmt(*field(ar, "content_size"), false) + " bytes";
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
    // Only the top-level "blocks" gets the compact form; a node of that name further down would
    // print like any other.
    if (depth == 0 && k.key == "blocks") {
      o += "blocks:\n";
      write_blocks(k, o);
      continue;
    }
    std::string pad(size_t(depth) * 2, ' ');
    std::string label = k.key;
    // List items are labelled by position, from [0].
    if (n.array) label = std::string("[").append(std::to_string(i)).append("]");
    if (k.value) {
      o += pad + label + ": " + fmt(*k.value, false) + "\n";
    } else {
      o += pad + label + ":\n";
      write_text(k, o, depth + 1);
    }
  }
}

// Length of a plain area's content without the zeros that fill it up: 5, 0, 7, 0, 0 counts as 3
// bytes, and an area of zeros as 0. Zeros that end the content itself are not counted either.
size_t used_bytes(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

bool is_picture_area(const image::Area& a) {
  return a.kind == image::AreaKind::Picture || a.kind == image::AreaKind::Logo;
}

// The settings record, member by member in its declaration order; the
// switches in a table of their own.
void add_settings(Node& s) {
  const Settings& g = cl::run().settings;
  // The switches are filled in before anything else is added to `s`, since a further child could
  // move this node.
  Node& w = s.obj("switches");
  for (const image::RecordMember& m : image::record_members())
    if (m.sw) w.add(m.name, int64_t(g.sw.*m.sw));
  for (const image::RecordMember& m : image::record_members()) {
    if (m.sw) continue;
    // One of the member pointers is set for each kind of member. The separator number has to be
    // tested before the general integer case, which would report the stored value. With both
    // switches on, a copper_count of 120 is reported as 99 and one of -3 as 1.
    if (m.f) {
      s.add(m.name, double(g.*m.f));
    } else if (m.s) {
      s.add(m.name, g.*m.s);
    } else if (m.i == &Settings::separator_number) {
      // As the build step sets it: after the copper bars (limited to 0..98) when they are built.
      s.add(m.name,
            int64_t(g.sw.separator_bars && g.sw.copper_bars ? std::clamp(g.copper_count, 0, 98) + 1
                                                            : g.separator_number));
    } else {
      s.add(m.name, int64_t(g.*m.i));
    }
  }
  // Derived text-line positions for the standing lines.
  s.add("top_line_y", int64_t(g.top_y));
  s.add("bottom_line_y", int64_t(g.bottom_y));
}

}  // namespace

std::string describe_image(const image::Image& img, bool json, plat::Options opt,
                           const shell::RunOptions* screen) {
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

  // The logo area holds a movie, not a picture, when the movie switch is on.
  const image::Field& movie = *image::find_field("logo.movie");
  // Any nonzero value counts as on.
  const bool logo_movie = img.i32(movie.block, movie.offset) != 0;
  Node& blocks = root.obj("blocks", true);
  for (int b = 0; b < image::kBlockCount; ++b) {
    Node& n = blocks.obj("");
    n.add("kind", std::string(image::block_kind(Block(b))));
    // The FIN block lies where this image says it does; the other blocks have fixed starts.
    n.add("offset", int64_t(b == int(Block::FIN) ? img.fin_offset : image::block_start(Block(b))));
    n.add("slot_size", int64_t(image::kBlocks[size_t(b)].slot));
    Node& as = n.obj("areas", true);
    for (const image::Area& a : image::areas()) {
      if (int(a.block) != b) continue;
      Node& an = as.obj("");
      an.add("offset", int64_t(a.offset));
      an.add("size", int64_t(a.size));
      an.add("what", std::string(a.what));
      // A null pointer means the image has no bytes for this area. It is then reported as missing,
      // without the keys that follow.
      const uint8_t* p = img.area(a.block, a.offset);
      if (!p) {
        an.add("missing", true);
        continue;
      }
      // Packed content is known by its first four letters, in areas that allow packing. The size
      // is tested before the bytes, so an area shorter than four is never read past its end.
      bool packed =
          a.packable && a.size >= 4 && p[0] == 'Z' && p[1] == 'E' && p[2] == 'V' && p[3] == 'A';
      an.add("packed", packed);
      // Plain content points straight into the image and owns nothing, so only packed content is
      // released below.
      image::Content c{p, used_bytes(p, a.size), false, true};
      if (packed) {
        c = image::open_payload(p, a.size, 0, "");
        an.add("damaged", !c.ok);
      }
      an.add("content_size", int64_t(c.ok ? c.size : 0));
      // Empty content gets no picture keys at all, so an unused picture area is not reported as
      // one that fails to decode.
      if (c.ok && is_picture_area(a) && c.size > 0 &&
          !(a.kind == image::AreaKind::Logo && logo_movie)) {
        plat::Surface s;
        bool dec = plat::decode_picture(c.data, c.size, s);
        an.add("picture_decodes", dec);
        if (dec) {
          an.add("picture_width", int64_t(s.w));
          an.add("picture_height", int64_t(s.h));
        }
      }
      // Released after decoding, which still reads c.data, and also when the payload was damaged.
      if (packed) image::release_content(c);
    }
  }
  image::free_all_content();

  shell::RunOptions ro;
  // Only the three display choices are taken over; the caller's other run options have no effect
  // on the report.
  if (screen) {
    ro.force_mode = screen->force_mode;
    ro.force_w = screen->force_w;
    ro.force_h = screen->force_h;
  }
  ro.platform = opt;
  ro.no_dialog = true;
  Node& settings = root.obj("settings");
  // When the settings cannot be read, "settings" stays an empty object and the report has no
  // timeline.
  if (shell::read_demo_settings(ro)) {
    add_settings(settings);
    shell::reset_timeline();
    // Added only after add_settings() is done, because this may move the `settings` node.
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
      // Takes off the closing brace and the newline before it, so that the comma follows the last
      // member directly, then closes the object again.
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
