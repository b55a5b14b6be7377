// Texts of the web pages we write (bake … .html, the editor page and the pages
// the editor bakes in the browser).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace cl::author {

std::string base64(const std::vector<uint8_t>& in);
void put32(std::vector<uint8_t>& o, uint32_t v);  // little endian
// One entry of a page's picture table: the key (two words), width, height,
// whether it has alpha, then the pixels.
void put_picture(std::vector<uint8_t>& t, uint64_t key, const plat::Surface& s);
// Packed in pieces of 512 KiB, each a payload of our packer ("ZEVA" + size +
// stream) behind its own length (u32): a payload holds at most 64 MiB, and a
// picture table can be larger.
std::vector<uint8_t> pack_pieces(const std::vector<uint8_t>& in);
std::string html_text(const std::string& s);  // & < > " as entities
// The template with each "@NAME@" mark replaced by its text, in one pass (a
// text put in is never searched for marks). False when a mark is missing.
bool expand(std::string_view tpl, const std::map<std::string, std::string_view>& marks,
            std::string& out);
// Whether script text would end its <script> element early ("</script", any case).
bool closes_script(std::string_view s);
// The same text with each "</script" written "<\/script".
std::string escape_script_ends(std::string_view s);

}  // namespace cl::author
