/*
 * Turns keyed text into the tables of a vector object or a 3D-bob object. The text is taken from
 * its area, cut into trimmed lines, and each line is tested for a key at its start; its
 * comma-separated fields then become numbers. Points and surfaces fill tables sized by count
 * lines, while bobs are stored in read order with their list order kept apart. Line order matters:
 * an animation line reaches only a point or bob that is already held. Missing fields read as 0 and
 * oversized counts are cut, so reading goes on to the last line.
 */
#include "fx/3d/objtext.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/payload.h"
#include "platform/platform.h"

namespace cl::fx::d3 {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The line's first key.size() characters equal the key, letter case aside.
bool has_key(std::string_view line, std::string_view key) {
  // This is a prefix test, so "database" also matches "data". Only the line is lowered; a key
  // passed with capitals would not match.
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (lower(line[i]) != key[i]) return false;
  return true;
}

// The characters after the key, at most 255 of them.
std::string_view rest_of(std::string_view line, size_t key_len) {
  // Call this only after has_key succeeded: substr throws when key_len is larger than the line.
  return line.substr(key_len, 255);
}

// The integer after the first "=" (0 when there is none).
int32_t after_equals(std::string_view s) {
  size_t eq = s.find('=');
  return eq == std::string_view::npos ? 0 : read_integer(s.substr(eq + 1));
}

// Tables hold entries 0..count, one more than the count, so 1000000 is cut to 999999. The flag is
// only set here, not cleared, so one flag can collect over many count lines.
int32_t limit_count(int32_t n, bool& limited) {
  if (n < 0) return 0;
  if (n > kMaxTableEntries - 1) {
    limited = true;
    return kMaxTableEntries - 1;
  }
  return n;
}

// A table that a count line recreates. Creating it anew only bumps a
// generation; entries of an older generation read as zeroed. So a hostile
// text that repeats a large count line costs nothing per line, and the
// storage grows to the largest count once.
template <class T>
struct StampedTable {
  // Entry 0 exists before any count line; its stamp 0 differs from gen 1, so it reads as zeroed.
  std::vector<T> items{1};
  std::vector<uint32_t> stamp{0u};
  uint32_t gen = 1;
  int32_t count = 0;

  void recreate(int32_t n) {
    ++gen;
    count = n;
    // Storage never shrinks. After a smaller count the surplus entries stay allocated, and holds()
    // keeps them out of reach.
    if (items.size() < size_t(n) + 1) {
      items.resize(size_t(n) + 1);
      stamp.resize(size_t(n) + 1, 0u);
    }
  }
  bool holds(int64_t i) const { return i >= 0 && i <= count; }
  // Zeroes a stale entry on first access. There is no bounds check, so ask holds() first, and drop
  // the reference before the next recreate(), which may move the storage.
  T& at(int64_t i) {
    if (stamp[size_t(i)] != gen) {
      items[size_t(i)] = T{};
      stamp[size_t(i)] = gen;
    }
    return items[size_t(i)];
  }
  // The result has count + 1 entries; those not touched since the last recreate() come out as
  // defaults.
  std::vector<T> take() {
    std::vector<T> out(size_t(count) + 1);
    for (size_t i = 0; i < out.size(); ++i)
      if (stamp[i] == gen) out[i] = items[i];
    return out;
  }
};

// An animation line's fields 2..5 into an axis animation.
void set_anim(AxisAnim& a, std::string_view rest, bool bob_rules) {
  // Field 1, the point or list position, has already been used by the caller to choose `a`.
  a.amplitude = read_integer(field(rest, 2));
  a.step = float(read_integer(field(rest, 3)));
  int32_t start = read_integer(field(rest, 4));
  a.mode = read_integer(field(rest, 5));
  // Bob starts are held to 0..720, then mode 2 gets at least 320 and mode 1 at most 320: start 100
  // becomes 320 in mode 2 and stays 100 in mode 1.
  if (bob_rules) {
    start = std::clamp(start, 0, 720);
    if (a.mode == 2 && start < 320) start = 320;
    if (a.mode == 1 && start > 320) start = 320;
  }
  a.start = start;
  a.phase = float(start);
  a.enabled = a.amplitude != 0 ? 1 : 0;
}

// The 3D-bob list: bobs are inserted after a current position that animation
// lines move to any position, so the list is an implicit treap (positions
// found and inserted in logarithmic time) over records kept in read order.
class PositionList {
 public:
  int32_t size() const { return root_ < 0 ? 0 : size_[size_t(root_)]; }

  // Inserts record `value` so that it ends up at position `pos` (0..size).
  void insert(int32_t pos, int32_t value) {
    // Nodes are never removed, so the new node's index is the number of inserts before it.
    const int32_t n = int32_t(left_.size());
    left_.push_back(-1);
    right_.push_back(-1);
    size_.push_back(1);
    prio_.push_back(next_prio());
    value_.push_back(value);
    int32_t a = -1, b = -1;
    // Cuts the list at `pos` and joins the halves around the new node: inserting N at 1 into A B C
    // gives A N B C.
    split(root_, pos, a, b);
    root_ = merge(merge(a, n), b);
  }

  int32_t at(int32_t pos) const {
    int32_t t = root_;
    while (t >= 0) {
      // The left subtree's size is this node's position within its subtree, so going right must
      // discount the left part and the node itself.
      const int32_t ls = left_[size_t(t)] < 0 ? 0 : size_[size_t(left_[size_t(t)])];
      if (pos < ls) {
        t = left_[size_t(t)];
      } else if (pos == ls) {
        return value_[size_t(t)];
      } else {
        pos -= ls + 1;
        t = right_[size_t(t)];
      }
    }
    return -1;
  }

  // Values in list order.
  std::vector<int32_t> in_order() const {
    std::vector<int32_t> out;
    out.reserve(size_t(size()));
    std::vector<int32_t> stack;
    int32_t t = root_;
    while (t >= 0 || !stack.empty()) {
      while (t >= 0) {
        stack.push_back(t);
        t = left_[size_t(t)];
      }
      t = stack.back();
      stack.pop_back();
      out.push_back(value_[size_t(t)]);
      t = right_[size_t(t)];
    }
    return out;
  }

 private:
  uint32_t next_prio() {
    // The seed is fixed, so equal texts build equal trees, and it must not be 0, which these
    // shifts would keep at 0. Priorities shape the tree but not the list order.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
  }
  int32_t sz(int32_t t) const { return t < 0 ? 0 : size_[size_t(t)]; }
  void update(int32_t t) { size_[size_t(t)] = 1 + sz(left_[size_t(t)]) + sz(right_[size_t(t)]); }

  // First k elements of t into a, the rest into b.
  void split(int32_t t, int32_t k, int32_t& a, int32_t& b) {
    if (t < 0) {
      a = b = -1;
      return;
    }
    // Fewer than k elements on the left means node t belongs to the first part, which then needs k
    // - left - 1 more from the right subtree. The child slots serve directly as outputs; this
    // works because t is passed by value and no vector grows during a split.
    if (sz(left_[size_t(t)]) < k) {
      split(right_[size_t(t)], k - sz(left_[size_t(t)]) - 1, right_[size_t(t)], b);
      a = t;
    } else {
      split(left_[size_t(t)], k, a, left_[size_t(t)]);
      b = t;
    }
    update(t);
  }
  int32_t merge(int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    // Everything in a precedes everything in b. The higher priority becomes the root, which keeps
    // the expected depth logarithmic.
    if (prio_[size_t(a)] > prio_[size_t(b)]) {
      right_[size_t(a)] = merge(right_[size_t(a)], b);
      update(a);
      return a;
    }
    left_[size_t(b)] = merge(a, left_[size_t(b)]);
    update(b);
    return b;
  }

  std::vector<int32_t> left_, right_, size_, value_;
  std::vector<uint32_t> prio_;
  int32_t root_ = -1;
  uint32_t seed_ = 0x9E3779B9u;
};

}  // namespace

std::string take_object_text(const uint8_t* area, size_t area_size, int32_t stored_len,
                             const std::string& what, const std::string& block,
                             const std::string& field) {
  if (area == nullptr || area_size == 0) return {};
  const size_t len = stored_len > 0 ? size_t(stored_len) : 0;
  image::Content c = image::open_payload(area, area_size, len, what, block, field);
  if (!c.ok || c.data == nullptr) return {};
  // A raw text runs to its first NUL whatever the stored length says.
  const size_t limit = c.packed ? c.size : area_size;
  const void* nul = std::memchr(c.data, 0, limit);
  const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - c.data) : limit;
  // The text is copied before the content is released, since c.data must not be read afterwards.
  std::string text(reinterpret_cast<const char*>(c.data), n);
  image::release_content(c);
  return text;
}

void for_each_line(std::string_view text, const std::function<void(std::string_view)>& fn) {
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // The CR goes before the spaces are trimmed, so a space in front of it is removed too. A CR at
    // the end of a last line without a line feed stays.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    fn(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line(text, [&](std::string_view l) { out.push_back(l); });
  return out;
}

int32_t read_integer(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capping at 2^32 keeps v * 10 from overflowing however many digits follow, yet stays outside
    // the 32-bit range, so "99999999999" still ends as 2147483647.
    if (v > int64_t(1) << 32) v = int64_t(1) << 32;  // saturated below
  }
  if (neg) v = -v;
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

std::string_view field(std::string_view rest, int n) {
  size_t start = 0;
  // Skips n - 1 commas: field 2 of "10, 20,30" is " 20", whose space read_integer then passes
  // over.
  for (int k = 1; k < n; ++k) {
    size_t comma = rest.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  size_t comma = rest.find(',', start);
  return rest.substr(start,
                     comma == std::string_view::npos ? std::string_view::npos : comma - start);
}

VectorText read_vector_object(std::string_view text, const std::string& warn_what) {
  VectorText out;
  StampedTable<ObjPoint> points;
  StampedTable<ObjSurface> surfaces;
  // These run on over the whole text and count lines do not reset them. After "points=2", five
  // data lines fill entries 0, 1 and 2, and the last two are only counted.
  int64_t data_index = 0, surface_index = 0;

  for_each_line(text, [&](std::string_view line) {
    if (has_key(line, "points")) {
      line = rest_of(line, 6);
      // A repeated count line discards the values read so far, even when the count is the same.
      points.recreate(limit_count(after_equals(line), out.limited));
    }
    if (has_key(line, "surfaces")) surfaces.recreate(limit_count(after_equals(line), out.limited));
    if (has_key(line, "data")) {
      line = rest_of(line, 4);
      if (points.holds(data_index)) {
        ObjPoint& p = points.at(data_index);
        p.x = float(read_integer(field(line, 1)));
        p.y = float(read_integer(field(line, 2)));
        p.z = float(read_integer(field(line, 3)));
      }
      ++data_index;
    }
    if (has_key(line, "poly")) {
      line = rest_of(line, 4);
      if (surfaces.holds(surface_index)) {
        ObjSurface& s = surfaces.at(surface_index);
        // Corner indices are not checked here; vector_draw leaves out surfaces whose corners lie
        // outside the point table.
        s.a = read_integer(field(line, 1));
        s.b = read_integer(field(line, 2));
        s.c = read_integer(field(line, 3));
        s.d = read_integer(field(line, 4));
        s.colour = read_integer(field(line, 5));
        s.alpha = read_integer(field(line, 6));
      }
      ++surface_index;
    }
    if (has_key(line, "color")) {
      line = rest_of(line, 5);
      const int32_t slot = std::clamp(read_integer(field(line, 1)), 0, 99);
      // Unsigned sums let an oversized component carry into the next one: red 300 gives red 44 and
      // green 1.
      const uint32_t c = uint32_t(read_integer(field(line, 2))) +
                         uint32_t(read_integer(field(line, 3))) * 256u +
                         uint32_t(read_integer(field(line, 4))) * 65536u;
      out.colour_lines.emplace_back(slot, int32_t(c & 0xFFFFFFu));
    }
    static constexpr std::string_view kAnim[3] = {"animz", "animx", "animy"};
    for (int axis = 0; axis < 3; ++axis) {
      if (!has_key(line, kAnim[axis])) continue;
      line = rest_of(line, 5);
      const int32_t p = read_integer(field(line, 1));
      if (!points.holds(p)) continue;
      ObjPoint& pt = points.at(p);
      set_anim(axis == 0 ? pt.anim_z : axis == 1 ? pt.anim_x : pt.anim_y, line, false);
    }
  });

  out.point_count = points.count;
  out.surface_count = surfaces.count;
  out.points = points.take();
  out.surfaces = surfaces.take();
  if (out.limited && !warn_what.empty())
    plat::warn("VEC", "vector.object",
               warn_what + ": a count above " + std::to_string(kMaxTableEntries - 1) +
                   " was limited to it");
  return out;
}

BobText read_bob_object(std::string_view text, const std::string& warn_what) {
  BobText out;
  std::vector<ObjBob> records;
  PositionList list;
  // New bobs go in right after this position. With A B C read, an animation line for position 0
  // followed by a data line D gives A D B C.
  int32_t current = -1;  // no position current

  for_each_line(text, [&](std::string_view line) {
    if (has_key(line, "data")) {
      if (list.size() >= kMaxObjectBobs) {
        out.limited = true;
      } else {
        std::string_view rest = line.substr(4);
        ObjBob b;
        b.x = float(read_integer(field(rest, 1)));
        b.y = float(read_integer(field(rest, 2)));
        b.z = float(read_integer(field(rest, 3)));
        b.picture = read_integer(field(rest, 4));
        b.size = read_integer(field(rest, 5));
        b.transparency = read_integer(field(rest, 6));
        records.push_back(b);
        current += 1;
        list.insert(current, int32_t(records.size() - 1));
      }
    }
    static constexpr std::string_view kAnim[3] = {"animz", "animx", "animy"};
    for (int axis = 0; axis < 3; ++axis) {
      if (!has_key(line, kAnim[axis])) continue;
      std::string_view rest = rest_of(line, 5);
      int32_t pos = read_integer(field(rest, 1));
      if (pos < 0 || list.size() == 0) continue;  // no target
      // A position past the end means the last bob: 9 in a list of three becomes 2.
      pos = std::min(pos, list.size() - 1);
      current = pos;
      // List positions shift with inserts but record indices do not, so the position is translated
      // first.
      ObjBob& b = records[size_t(list.at(pos))];
      set_anim(axis == 0 ? b.anim_z : axis == 1 ? b.anim_x : b.anim_y, rest, true);
    }
  });

  out.bobs.reserve(records.size());
  for (int32_t r : list.in_order()) out.bobs.push_back(records[size_t(r)]);
  if (out.limited && !warn_what.empty())
    plat::warn(
        "3DO", "bobs3d.object",
        warn_what + ": more than " + std::to_string(kMaxObjectBobs) + " bobs, the rest left out");
  return out;
}

}  // namespace cl::fx::d3
