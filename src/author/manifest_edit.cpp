/*
 * Edits manifest text by parsing it with toml++ only to learn where things stand, then splicing
 * bytes in a copy of the text. Parser positions become byte offsets; setting a key replaces the
 * value's span or picks an insertion point by the way the enclosing table is written, and removing
 * a key cuts it out with its comma or its line. Both edits parse their result again and hand it to
 * the caller only if it still parses. Nothing is kept between calls.
 */
#include "author/manifest_edit.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "author/toml.h"

namespace cl::author {

namespace {

// Byte offsets of toml++'s positions (1-based lines; columns count code points).
struct Lines {
  // Only a view: the text must outlive this object and stay unchanged while offsets are taken,
  // which is why edits go into a separate copy.
  std::string_view text;
  std::vector<size_t> start;  // byte offset of each line
  explicit Lines(std::string_view t) : text(t) {
    start.push_back(0);
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == '\n') start.push_back(i + 1);
  }
  size_t offset(const toml::source_position& p) const {
    // A position without a line, or past the last one, maps to the end of the text.
    if (p.line == 0 || p.line > start.size()) return text.size();
    size_t at = start[p.line - 1];
    // In "é = 1" column 2 is byte offset 2, since the first letter takes two bytes. Stopping at
    // the newline keeps a column that is too large from running into the next line.
    for (uint32_t col = 1; col < p.column && at < text.size() && text[at] != '\n'; ++col) {
      ++at;  // one code point: its lead byte and its continuation bytes
      while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }
  size_t line_start(size_t off) const {
    while (off > 0 && text[off - 1] != '\n') --off;
    return off;
  }
  // The offset just past the end of the line `off` is on (its '\n' included).
  size_t line_end(size_t off) const {
    const size_t nl = text.find('\n', off);
    return nl == std::string_view::npos ? text.size() : nl + 1;
  }
};

bool parse(std::string_view text, toml::table& out, std::string& error) {
  try {
    // toml++ reports a syntax error by throwing; it is turned into false and one line of text
    // here, so callers need no handler of their own.
    out = toml::parse(text);
    return true;
  } catch (const toml::parse_error& e) {
    const auto& s = e.source();
    error = "line " + std::to_string(s.begin.line) + ", column " + std::to_string(s.begin.column) +
            ": " + std::string(e.description());
    return false;
  }
}

// Splits at every dot, quotes or not. "a..b" gives an empty middle part, which manifest_set
// refuses.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t dot = key.find('.', at);
    parts.emplace_back(key.substr(at, dot == std::string_view::npos ? key.npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

bool bare(std::string_view k) {
  return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string key_text(std::string_view k) { return bare(k) ? std::string(k) : toml_quote(k); }

// How a table is written: as a [header], { inline }, or only implied (by
// dotted keys or a [header.below] it).
enum class Form { Header, Inline, Implied };

Form form_of(const toml::table& t, const Lines& l, std::string_view name) {
  if (t.is_inline()) return Form::Inline;
  // An implied table's position can be that of the header below it that implied it, so the text
  // found there has to be compared with the name.
  const size_t at = l.offset(t.source().begin);
  if (at < l.text.size() && l.text[at] == '[') {
    // [name] itself, not a [name.below] that implies it.
    size_t e = l.text.find(']', at);
    if (e == std::string_view::npos) return Form::Implied;
    std::string inner(l.text.substr(at + 1, e - at - 1));
    inner.erase(
        std::remove_if(inner.begin(), inner.end(), [](char c) { return c == ' ' || c == '\t'; }),
        inner.end());
    // Blanks were dropped, so "[ a . b ]" counts as the header of a.b, while "[a.b]" found for the
    // table a does not match and leaves it Implied.
    if (inner == name) return Form::Header;
  }
  return Form::Implied;
}

// The end of the last value written directly under a header table (its
// subtables, which have headers of their own, left out), or npos.
size_t last_member_end(const toml::table& t, const Lines& l) {
  size_t end = std::string_view::npos;
  for (auto&& [k, v] : t) {
    // A subtable that is not inline may stand far below, under another header; counting its end
    // would put a new key into the wrong table.
    if (const toml::table* sub = v.as_table(); sub && !sub->is_inline()) continue;
    if (v.is_array_of_tables()) continue;
    const size_t e = l.offset(v.source().end);
    // toml++ walks a table in key order, not in text order, so the greatest offset is sought
    // rather than the last one seen.
    if (end == std::string_view::npos || e > end) end = e;
  }
  return end;
}

// Inserts `line` ("key = value") into the table `t` named `name`.
bool insert_into(std::string& text, const Lines& l, const toml::table& t, std::string_view name,
                 const std::string& line, std::string& error) {
  switch (form_of(t, l, name)) {
    case Form::Inline: {
      // The source region ends just past the brace, hence the minus one. The byte is checked
      // before anything is inserted there.
      const size_t close = l.offset(t.source().end) - 1;  // its '}'
      if (close >= text.size() || text[close] != '}') {
        error = std::string(name) + ": cannot find the end of its inline table";
        return false;
      }
      if (t.empty()) {
        text.insert(close, " " + line + " ");
      } else {
        // Stepping back over blanks puts the comma right behind the last value: "{ a = 1 }"
        // becomes "{ a = 1, b = 2 }".
        size_t at = close;
        while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
        text.insert(at, ", " + line);
      }
      return true;
    }
    case Form::Header: {
      const size_t last = last_member_end(t, l);
      // The new line goes below the last direct member, thus ahead of any subtable header, or
      // right below the table's own header when it has no member. Going to the line's end keeps a
      // trailing comment with its value.
      size_t at = l.line_end(last != std::string_view::npos ? last : l.offset(t.source().begin));
      std::string ins = line + "\n";
      // A last line without a newline gets one first, or the new key would run on into it.
      if (at == text.size() && !text.empty() && text.back() != '\n') ins = "\n" + ins;
      text.insert(at, ins);
      return true;
    }
    case Form::Implied: {
      // Made by dotted keys ("name.key = 1" where no header is open): one more such line.
      const size_t last = last_member_end(t, l);
      // With no direct member to stand beside, control leaves the switch and a header is appended
      // at the end instead.
      if (last == std::string_view::npos) break;
      const size_t at = l.line_end(last);
      std::string ins = std::string(name) + "." + line + "\n";
      if (at == text.size() && !text.empty() && text.back() != '\n') ins = "\n" + ins;
      text.insert(at, ins);
      return true;
    }
  }
  // Only implied so far: its [header] at the end (a table may be defined
  // after the tables below it).
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  if (!text.empty()) text.push_back('\n');
  text.append("[").append(name).append("]\n").append(line).append("\n");
  return true;
}

}  // namespace

std::string toml_quote(std::string_view s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      case '\r': o += "\\r"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04X", c);
          o += b;
        } else {
          o += char(c);
        }
    }
  }
  return o + "\"";
}

bool manifest_set(std::string& text, std::string_view key, std::string_view value,
                  std::string& error) {
  const std::vector<std::string> parts = split_key(key);
  if (parts.size() < 2 || parts.size() > 3 ||
      std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) {
    error = std::string(key) + ": a key is table.key or table.key.sub";
    return false;
  }
  {
    // The value is parsed alone first, so that a bad one is reported as such and not as damage to
    // the manifest.
    toml::table probe;
    if (!parse("v = " + std::string(value), probe, error)) {
      error = std::string(key) + ": not a TOML value: " + std::string(value);
      return false;
    }
  }
  toml::table root;
  if (!parse(text, root, error)) return false;
  const Lines l(text);
  std::string out = text;

  toml::node* n = root.at_path(toml::path(std::string(key))).node();
  if (!n) {
    // Walk down to the deepest table there is.
    toml::table* t = root[parts[0]].as_table();
    // The name is taken by a plain value or an array, which cannot hold the key.
    if (root.contains(parts[0]) && !t) {
      error = parts[0] + ": is not a table";
      return false;
    }
    if (!t) {
      // The first newline ends an unfinished last line, the second leaves a blank line before the
      // new header. Empty text gets neither.
      std::string ins = out.empty() || out.back() == '\n' ? "" : "\n";
      if (!out.empty()) ins += "\n";
      // With no such table yet, music.volume = 5 appends "[music]" and "volume = 5"; a key of
      // three parts such as logo.picture.file appends "[logo]" and "picture = { file = ... }".
      ins += "[" + key_text(parts[0]) + "]\n" + key_text(parts[1]) + " = " +
             (parts.size() == 3 ? "{ " + key_text(parts[2]) + " = " + std::string(value) + " }"
                                : std::string(value)) +
             "\n";
      out += ins;
    } else if (parts.size() == 3 && t->contains(parts[1])) {
      // The middle table exists and only its member is missing, so the member is added inside it,
      // in whatever form that table is written.
      toml::table* sub = (*t)[parts[1]].as_table();
      if (!sub) {
        error = parts[0] + "." + parts[1] + ": is not a table";
        return false;
      }
      if (!insert_into(out, l, *sub, parts[0] + "." + parts[1],
                       key_text(parts[2]) + " = " + std::string(value), error))
        return false;
    } else {
      const std::string v = parts.size() == 3
                                ? "{ " + key_text(parts[2]) + " = " + std::string(value) + " }"
                                : std::string(value);
      if (!insert_into(out, l, *t, parts[0], key_text(parts[1]) + " = " + v, error)) return false;
    }
  } else {
    // Such a table has no single span of text that a value could replace.
    if (const toml::table* t = n->as_table(); t && !t->is_inline()) {
      error = std::string(key) + ": is a table with a header of its own; set one of its keys";
      return false;
    }
    // The span covers the value alone, so setting "volume = 5  # loud" to 12 gives "volume = 12  #
    // loud", with the comment and spacing kept.
    const size_t b = l.offset(n->source().begin), e = l.offset(n->source().end);
    if (b > e || e > out.size()) {
      error = std::string(key) + ": cannot find its value in the text";
      return false;
    }
    out.replace(b, e - b, value);
  }
  // The result is parsed before the caller's text is touched; an edit that does not parse is
  // dropped with the copy.
  toml::table check;
  if (!parse(out, check, error)) {
    error = std::string(key) + ": the edit would break the manifest (" + error + ")";
    return false;
  }
  text = std::move(out);
  return true;
}

bool manifest_remove(std::string& text, std::string_view key, std::string& error) {
  const std::vector<std::string> parts = split_key(key);
  toml::table root;
  if (!parse(text, root, error)) return false;
  const toml::node* n = root.at_path(toml::path(std::string(key))).node();
  // A key that is absent already has its default, so this is success with the text unchanged.
  if (!n) return true;
  // The parent table and the key as written.
  std::string parent_key;
  // Joins all parts but the last: logo.picture.file gives logo.picture.
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent_key += (i ? "." : "") + parts[i];
  const toml::table* parent = root.at_path(toml::path(parent_key)).as_table();
  if (!parent) {
    error = std::string(key) + ": its table is not a table";
    return false;
  }
  const toml::key* k = nullptr;
  // The value's node does not tell where its name stands, but the parent's key does; it is found
  // by the address of the node it belongs to.
  for (auto&& [kk, vv] : *parent)
    if (&vv == n) k = &kk;
  if (!k || (n->is_table() && !n->as_table()->is_inline())) {
    error = std::string(key) + ": is a table with a header of its own";
    return false;
  }
  const Lines l(text);
  size_t b = l.offset(k->source().begin), e = l.offset(n->source().end);
  std::string out = text;
  if (parent->is_inline()) {
    // Its comma goes with it: the one after, or for the last member the one before.
    size_t after = e;
    while (after < out.size() && (out[after] == ' ' || out[after] == '\t')) ++after;
    // From "{ a = 1, b = 2 }" removing a cuts up to the b and leaves "{ b = 2 }"; removing b cuts
    // from the comma before it and leaves "{ a = 1 }". TOML 1.0 allows no comma before the closing
    // brace, so one must go each time.
    if (after < out.size() && out[after] == ',') {
      ++after;
      while (after < out.size() && (out[after] == ' ' || out[after] == '\t')) ++after;
      e = after;
    } else {
      size_t before = b;
      while (before > 0 && (out[before - 1] == ' ' || out[before - 1] == '\t')) --before;
      if (before > 0 && out[before - 1] == ',') {
        b = before - 1;
        while (b > 0 && (out[b - 1] == ' ' || out[b - 1] == '\t')) --b;
      }
    }
  } else {
    // Its line goes, comment and all, when it holds nothing else.
    const size_t ls = l.line_start(b), le = l.line_end(e);
    // Line ends count as blank too, since the range tested reaches past the newline.
    const auto blank = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i)
        if (out[i] != ' ' && out[i] != '\t' && out[i] != '\r' && out[i] != '\n') return false;
      return true;
    };
    size_t rest = e;
    while (rest < le && (out[rest] == ' ' || out[rest] == '\t')) ++rest;
    const bool comment_after = rest < le && out[rest] == '#';
    // Before the key: nothing, or the tables of a dotted key ("music." in "music.volume = 5").
    const auto prefix = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i)
        if (!(bare(std::string_view(&out[i], 1)) || out[i] == '.' || out[i] == ' ' ||
              out[i] == '\t'))
          return false;
      return true;
    };
    // The cut runs from the start of the key's line to the end of the value's last line, so an
    // array written over several lines goes whole.
    if (prefix(ls, b) && (comment_after || blank(e, le))) {
      b = ls;
      e = le;
    }
  }
  out.erase(b, e - b);
  toml::table check;
  if (!parse(out, check, error)) {
    error = std::string(key) + ": removing it would break the manifest (" + error + ")";
    return false;
  }
  text = std::move(out);
  return true;
}

bool manifest_json(std::string_view text, std::string& json, std::string& error) {
  toml::table root;
  if (!parse(text, root, error)) return false;
  std::ostringstream s;
  s << toml::json_formatter{root};
  json = s.str();
  return true;
}

}  // namespace cl::author
