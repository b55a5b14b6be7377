// Texts of the web pages we write: base64, the packed data pieces, HTML text,
// the template's marks and script text that must not end its element early.
#include "author/page_text.h"

#include <algorithm>
#include <cctype>

#include "image/payload.h"

namespace cl::author {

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

void put_picture(std::vector<uint8_t>& t, uint64_t key, const plat::Surface& s) {
  put32(t, uint32_t(key));
  put32(t, uint32_t(key >> 32));
  put32(t, uint32_t(s.w));
  put32(t, uint32_t(s.h));
  put32(t, s.has_alpha ? 1 : 0);
  for (uint32_t p : s.px) put32(t, p);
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

std::string escape_script_ends(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/' && i + 8 <= s.size()) {
      std::string w(s.substr(i + 2, 6));
      std::transform(w.begin(), w.end(), w.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      if (w == "script") {
        o += "<\\/";
        ++i;
        continue;
      }
    }
    o += s[i];
  }
  return o;
}

}  // namespace cl::author
