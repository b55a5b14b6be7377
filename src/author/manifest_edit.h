// Edits of a manifest's text that change only the value they are about: a
// value's bytes are replaced where toml++ says they stand, a new key is put
// into its table (the table made at the end when missing), a removed key takes
// its line with it. Comments, order, spacing and every other value stay as
// they were, byte for byte. Portable: the editor page runs it in WebAssembly.
#pragma once

#include <string>
#include <string_view>

namespace cl::author {

// `key` is "table.key" or "table.key.sub" (a member of an area's table, such
// as "logo.picture.file"); `value` is a TOML value as written ("12", "true",
// "\"text\"", "[1, 2, 3]", "{ file = \"a.png\" }"). A missing "sub" whose
// "table.key" is missing too becomes "key = { sub = value }". On failure the
// text is left as it was and `error` says why in one line (the text does not
// parse, the key's place is not a table, the value is not TOML).
bool manifest_set(std::string& text, std::string_view key, std::string_view value,
                  std::string& error);
// Removes the key (the value falls back to its default); a key that is not
// there is no change.
bool manifest_remove(std::string& text, std::string_view key, std::string& error);
// A TOML basic string holding `utf8`, quotes and escapes included.
std::string toml_quote(std::string_view utf8);
// The whole manifest as JSON (toml++'s JSON form); false with `error` (one
// line, with its line and column) when it does not parse.
bool manifest_json(std::string_view text, std::string& json, std::string& error);

}  // namespace cl::author
