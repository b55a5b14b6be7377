/*
 * Builds the help on manifest keys twice over, as indented text and as a JSON array, from the same
 * tables of the image module. Both forms walk the tables in order: a table tied to a block lists
 * its fields and then its areas, a table without one takes its keys from other_keys(), and the
 * patch keys come last. Small helpers turn one value into text, the text_ and json_ functions turn
 * one key into an entry, and text_help() and json_help() join the entries. No state is kept
 * between calls.
 */
#include "app/help_manifest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/fields.h"
#include "platform/platform.h"

namespace cl::app {

namespace {

using image::Area;
using image::Field;
using image::FieldType;

// Nine significant digits, without trailing zeros: 0.5 gives "0.5" and 98 gives "98". Large values
// change to an exponent, so 1e9 gives "1e+09"; the Float case of default_text has to allow for
// that form.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// The lowest byte is printed first and anything above 24 bits is dropped: 255 gives "#FF0000" and
// 16744448 (0xFF8000) gives "#0080FF". The step through int64_t keeps a negative default defined,
// as converting a negative double straight to an unsigned type is not.
std::string colour(double v) {
  const uint32_t c = uint32_t(int64_t(v));
  char b[16];
  std::snprintf(b, sizeof b, "#%02X%02X%02X", c & 255, (c >> 8) & 255, (c >> 16) & 255);
  return b;
}

// The default as the manifest writes it; empty for a length (taken from the content).
std::string default_text(const Field& f) {
  switch (f.type) {
    case FieldType::Switch: return f.def != 0 ? "true" : "false";
    case FieldType::Colour: return "\"" + colour(f.def) + "\"";
    case FieldType::Length: return "";
    // TOML tells floats from integers by their spelling, so a whole number gets ".0": 1 becomes
    // "1.0". Text that already has a point or an exponent, such as "0.25" or "1e+09", stays as it
    // is.
    case FieldType::Float: {
      std::string s = num(f.def);
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      return s;
    }
    default: return num(f.def);
  }
}

// Two bounds give "0..98", a single one gives ">= 0" or "<= 98". Without bounds the result is
// empty, and text_field then leaves the range out.
std::string range_text(const Field& f) {
  if (f.min && f.max) return num(*f.min) + ".." + num(*f.max);
  if (f.min) return ">= " + num(*f.min);
  if (f.max) return "<= " + num(*f.max);
  return "";
}

std::string where(image::Block b, uint32_t offset) {
  return std::string(image::block_kind(b)) + " " + std::to_string(offset);
}

std::string choices_text(std::span<const image::Choice> cs) {
  std::string s;
  for (const image::Choice& c : cs)
    s += (s.empty() ? "" : "; ") + std::to_string(c.value) + " = " + c.name;
  return s;
}

void text_field(std::string& o, const Field& f) {
  std::string line =
      "  " + f.name() + "  (" + where(f.block, f.offset) + ")  " + image::type_name(f.type);
  const std::string range = range_text(f);
  if (!range.empty()) line += " " + range;
  if (f.unit) line += " " + std::string(f.unit);
  const std::string def = default_text(f);
  // Only a Length has an empty default text, so emptiness is enough to choose the wording here. A
  // new field type that returns an empty string would be described as a length too.
  line += def.empty() ? ", default: the content's size" : ", default " + def;
  o += line + "\n      " + f.help + "\n";
  if (!f.choices.empty()) o += "      " + choices_text(f.choices) + "\n";
}

void text_area(std::string& o, const Area& a) {
  // An area has no default in its table entry; the text states "default empty" for each one, as
  // json_area does with an empty string.
  o += "  " + a.name() + "  (" + where(a.block, a.offset) + ")  " + image::kind_name(a.kind) +
       " area, " + std::to_string(a.size) + " bytes" + (a.packable ? ", packable" : "") +
       ", default empty\n      " + a.help + "\n";
  if (!a.values.empty()) {
    std::string v;
    for (const char* n : a.values) v += (v.empty() ? "" : ", ") + std::string(n);
    o += "      " + v + "\n";
  }
}

void text_other(std::string& o, const image::OtherKey& k) {
  o += "  " + std::string(k.name) + "  " + k.type +
       (k.def ? ", default " + std::string(k.def) : "") + "\n      " + k.help + "\n";
  if (!k.choices.empty()) o += "      " + choices_text(k.choices) + "\n";
}

std::string text_help() {
  std::string o =
      "Manifest keys: `copperline build` reads them, `copperline unpack` writes them.\n"
      "A key table.key is written as `key = value` under [table]; block and offset\n"
      "say where the value lies in the image. A key left out takes its default.\n";
  // json_help makes the same walk, so a change to the order or to the choice of keys belongs in
  // both. A field or area whose table name is not in tables() appears in neither.
  for (const image::Table& t : image::tables()) {
    o += "\n[" + std::string(t.name) + "]  " + t.note + "\n";
    // Block::Count stands for "no block": the keys of such a table have no offset and are found by
    // their full name instead.
    if (t.block == image::Block::Count) {
      // The dot belongs to the prefix, so that a table "a" does not also pick up the keys of a
      // table "ab".
      const std::string prefix = std::string(t.name) + ".";
      for (const image::OtherKey& k : image::other_keys())
        if (std::string_view(k.name).starts_with(prefix)) text_other(o, k);
      continue;
    }
    for (const Field& f : image::fields())
      if (std::strcmp(f.table, t.name) == 0) text_field(o, f);
    for (const Area& a : image::areas())
      if (std::strcmp(a.table, t.name) == 0) text_area(o, a);
  }
  o += "\n[[patch]]  bytes no field or file describes (unpack writes them where needed)\n";
  for (const image::OtherKey& k : image::other_keys())
    if (std::string_view(k.name).starts_with("patch.")) text_other(o, k);
  return o;
}

// JSON: one object per key, members in a fixed order.
struct Obj {
  // The text so far, without its closing brace. The first put() writes the opening brace, so
  // done() gives a whole object only after at least one put(). Values must arrive as finished
  // JSON, with strings already quoted; only the key is quoted here.
  std::string s;
  void put(const char* k, const std::string& json_value) {
    s += (s.empty() ? "{" : ", ") + plat::json_quote(k) + ": " + json_value;
  }
  std::string done() const { return s + "}"; }
};

// A missing bound becomes null, which keeps it apart from a bound of 0.
std::string opt_num(const std::optional<double>& v) { return v ? num(*v) : "null"; }
std::string quoted_or_null(const char* s) { return s ? plat::json_quote(s) : "null"; }

std::string json_choices(std::span<const image::Choice> cs) {
  std::string s = "[";
  for (const image::Choice& c : cs) {
    Obj o;
    o.put("value", std::to_string(c.value));
    o.put("name", plat::json_quote(c.name));
    // A length above 1 means that something follows the opening bracket, so a comma is due.
    s += (s.size() > 1 ? ", " : "") + o.done();
  }
  return s + "]";
}

std::string json_field(const Field& f) {
  Obj o;
  o.put("key", plat::json_quote(f.name()));
  o.put("block", plat::json_quote(image::block_kind(f.block)));
  o.put("offset", std::to_string(f.offset));
  o.put("type", plat::json_quote(image::type_name(f.type)));
  o.put("unit", quoted_or_null(f.unit));
  o.put("min", opt_num(f.min));
  o.put("max", opt_num(f.max));
  std::string def;
  // Unlike default_text, a Float gets no ".0" here, since JSON has a single number type. A Length
  // is null because its default depends on the content.
  switch (f.type) {
    case FieldType::Switch: def = f.def != 0 ? "true" : "false"; break;
    case FieldType::Colour: def = plat::json_quote(colour(f.def)); break;
    case FieldType::Length: def = "null"; break;
    default: def = num(f.def); break;
  }
  o.put("default", def);
  o.put("choices", json_choices(f.choices));
  o.put("help", plat::json_quote(f.help));
  return o.done();
}

std::string json_area(const Area& a) {
  Obj o;
  o.put("key", plat::json_quote(a.name()));
  o.put("block", plat::json_quote(image::block_kind(a.block)));
  o.put("offset", std::to_string(a.offset));
  o.put("type", plat::json_quote("area"));
  o.put("kind", plat::json_quote(image::kind_name(a.kind)));
  o.put("size", std::to_string(a.size));
  o.put("packable", a.packable ? "true" : "false");
  o.put("file_stem", plat::json_quote(a.stem));
  o.put("unit", "null");
  o.put("min", "null");
  o.put("max", "null");
  o.put("default", plat::json_quote(""));
  std::string cs = "[";
  for (const char* v : a.values) {
    Obj c;
    // Area values are bare names, so each serves as both value and name; readers then find the
    // same shape as in a field's choices.
    c.put("value", plat::json_quote(v));
    c.put("name", plat::json_quote(v));
    cs += (cs.size() > 1 ? ", " : "") + c.done();
  }
  o.put("choices", cs + "]");
  o.put("help", plat::json_quote(a.help));
  return o.done();
}

std::string json_other(const image::OtherKey& k) {
  Obj o;
  o.put("key", plat::json_quote(k.name));
  o.put("block", "null");
  o.put("offset", "null");
  o.put("type", plat::json_quote(k.type));
  o.put("unit", "null");
  o.put("min", "null");
  o.put("max", "null");
  o.put("default", k.def ? k.def : "null");  // written as TOML, which is JSON here
  o.put("choices", json_choices(k.choices));
  o.put("help", plat::json_quote(k.help));
  return o.done();
}

std::string json_help() {
  std::string o = "[";
  // Puts each object on a line of its own; only the bracket is there before the first item, so
  // that one gets no comma.
  auto add = [&](const std::string& item) { o += (o.size() > 1 ? ",\n  " : "\n  ") + item; };
  for (const image::Table& t : image::tables()) {
    if (t.block == image::Block::Count) {
      const std::string prefix = std::string(t.name) + ".";
      for (const image::OtherKey& k : image::other_keys())
        if (std::string_view(k.name).starts_with(prefix)) add(json_other(k));
      continue;
    }
    for (const Field& f : image::fields())
      if (std::strcmp(f.table, t.name) == 0) add(json_field(f));
    for (const Area& a : image::areas())
      if (std::strcmp(a.table, t.name) == 0) add(json_area(a));
  }
  for (const image::OtherKey& k : image::other_keys())
    if (std::string_view(k.name).starts_with("patch.")) add(json_other(k));
  return o + "\n]\n";
}

}  // namespace

std::string manifest_help(bool json) { return json ? json_help() : text_help(); }

}  // namespace cl::app
