// Edits of a manifest's text: each changes the bytes of its own value and
// nothing else.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "author/manifest_edit.h"
#include "author/toml.h"

using namespace cl::author;

namespace {

// Comments everywhere, odd spacing, an inline table, a multi-line string, a
// non-ASCII text, a subtable below a table, CRLF line ends in one table.
const std::string kManifest =
    "# A demo  \n"
    "\n"
    "[screen]   # the screen\n"
    "width   =\t800 # pixels\n"
    "title = \"Caf\xC3\xA9 d\xC3\xA9mo\"\n"
    "\n"
    "[texts]\n"
    "scroller1 = \"\"\"\n"
    "first line\n"
    "  second \"quoted\"\n"
    "\"\"\"   # long text\n"
    "\n"
    "[logo]\n"
    "picture = {file=\"logo.png\" ,  pack = true}   # kept\n"
    "x = -1\r\n"
    "y = 60\r\n"
    "\n"
    "[logo.extra]\n"
    "note = 1\n"
    "# the end\n";

// Gives a node's value as text, so that integers, strings and booleans can be compared by one
// function whatever their type. A null node gives an empty string, so a key that is missing after
// an edit shows up as a mismatch with the printed value instead of a crash.
std::string show(const toml::node* n) {
  std::ostringstream s;
  if (n) n->visit([&](auto&& x) { s << x; });
  return s.str();
}

// One edit of a fresh kManifest. Only the first match of `from` is replaced, so it must hold
// enough of the surrounding text to hit the right place: "=\t800 #" turns into "=\t1024 #" and so
// also pins the tab and the comment after the number.
struct Case {
  const char* what;
  const char* key;
  const char* value;     // nullptr: remove
  std::string from, to;  // the one change expected in the text
};

}  // namespace

TEST(ManifestEdit, ChangesOnlyTheValueItIsAbout) {
  const std::vector<Case> cases = {
      {"an integer between odd spacing", "screen.width", "1024", "=\t800 #", "=\t1024 #"},
      {"a non-ASCII string", "screen.title", "\"Caf\xC3\xA9\"", "\"Caf\xC3\xA9 d\xC3\xA9mo\"",
       "\"Caf\xC3\xA9\""},
      {"a multi-line string", "texts.scroller1", "\"one\"",
       "\"\"\"\nfirst line\n  second \"quoted\"\n\"\"\"   #", "\"one\"   #"},
      {"a member of an inline table", "logo.picture.file", "\"new.png\"", "{file=\"logo.png\" ,",
       "{file=\"new.png\" ,"},
      {"an integer on a CRLF line", "logo.y", "-7", "y = 60\r\n", "y = -7\r\n"},
      {"a new key after the table's last line", "screen.mode", "1",
       "title = \"Caf\xC3\xA9 d\xC3\xA9mo\"\n\n",
       "title = \"Caf\xC3\xA9 d\xC3\xA9mo\"\nmode = 1\n\n"},
      {"a new key in a table followed by its subtable", "logo.fade", "true", "y = 60\r\n\n",
       "y = 60\r\nfade = true\n\n"},
      {"a new member of an inline table", "logo.picture.raw", "true", "pack = true}",
       "pack = true, raw = true}"},
      {"a key in a missing table", "music.volume", "50", "# the end\n",
       "# the end\n\n[music]\nvolume = 50\n"},
      {"an area's member where the area is missing", "background.picture.file", "\"b.png\"",
       "# the end\n", "# the end\n\n[background]\npicture = { file = \"b.png\" }\n"},
      {"a removed key takes its line and comment", "screen.width", nullptr,
       "[screen]   # the screen\nwidth   =\t800 # pixels\n", "[screen]   # the screen\n"},
      {"a removed inline member takes its comma", "logo.picture.file", nullptr,
       "{file=\"logo.png\" ,  pack", "{pack"},
      {"the last inline member takes the comma before it", "logo.picture.pack", nullptr,
       "\" ,  pack = true}", "\"}"},
      {"a key that is not there is no change", "screen.depth", nullptr, "", ""},
  };
  // Each case starts from its own copy of the manifest, so no case depends on the edits of an
  // earlier one.
  for (const Case& c : cases) {
    std::string text = kManifest, err;
    const bool ok =
        c.value ? manifest_set(text, c.key, c.value, err) : manifest_remove(text, c.key, err);
    ASSERT_TRUE(ok) << c.what << ": " << err;
    std::string want = kManifest;
    // With an empty `from` the wanted text stays equal to kManifest: removing screen.depth, which
    // does not exist, must succeed and leave every byte alone.
    if (!c.from.empty()) {
      const size_t at = want.find(c.from);
      // Stops on a case whose `from` does not occur in the manifest, before replace() is called
      // with npos.
      ASSERT_NE(at, std::string::npos) << c.what;
      want.replace(at, c.from.size(), c.to);
    }
    EXPECT_EQ(text, want) << c.what;
    // The bytes are checked above; parsing the result again also shows that the key path leads to
    // the new value.
    const toml::table t = toml::parse(text);
    if (c.value) {
      // The wanted value goes through the same parser and printer as the edited one, as in "v =
      // 1024", so quoting and escapes are treated alike on both sides.
      const toml::table v = toml::parse(std::string("v = ") + c.value);
      EXPECT_EQ(show(t.at_path(c.key).node()), show(v.get("v"))) << c.what;
    } else {
      EXPECT_FALSE(t.at_path(c.key).node()) << c.what;
    }
  }
}

TEST(ManifestEdit, EditsBackGiveTheOriginalAndBadEditsChangeNothing) {
  std::string text = kManifest, err;
  ASSERT_TRUE(manifest_set(text, "screen.width", "3", err));
  ASSERT_TRUE(manifest_set(text, "logo.wobble_mode", "2", err));
  // The quote, backslash, line end, tab and control byte must all survive being quoted, written
  // and parsed back.
  ASSERT_TRUE(manifest_set(text, "texts.scroller1", toml_quote("a\"b\\c\nd\te\x01"), err));
  EXPECT_EQ(toml::parse(text).at_path("texts.scroller1").value<std::string>(),
            std::string("a\"b\\c\nd\te\x01"));
  // The edits are undone on the same text. The long string is given as raw TOML with its own
  // delimiters, because the final comparison is of bytes, not of parsed values.
  ASSERT_TRUE(manifest_set(text, "screen.width", "800", err));
  ASSERT_TRUE(manifest_remove(text, "logo.wobble_mode", err));
  ASSERT_TRUE(manifest_set(text, "texts.scroller1",
                           "\"\"\"\nfirst line\n  second \"quoted\"\n\"\"\"", err));
  EXPECT_EQ(text, kManifest);

  struct Bad {
    const char* key;
    const char* value;
  };
  // In order: two values for one key, an unclosed string, a value in place of a table, a path
  // through a string, and a value in place of a subtable.
  for (const Bad& b : {Bad{"screen.width", "1 2"}, Bad{"screen.width", "\"open"},
                       Bad{"screen", "1"}, Bad{"screen.title.x", "1"}, Bad{"logo.extra", "1"}}) {
    std::string t = kManifest;
    EXPECT_FALSE(manifest_set(t, b.key, b.value, err)) << b.key << " = " << b.value;
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(t, kManifest);
  }
  // A table made by dotted keys gets one more dotted key.
  std::string dotted = "title = 1\nmusic.volume = 5 # v\n\n[screen]\nwidth = 1\n";
  // The new line belongs beside the other music key, ahead of [screen]; at the end of the text,
  // music.loop would be read as a key inside screen.
  ASSERT_TRUE(manifest_set(dotted, "music.loop", "true", err)) << err;
  EXPECT_EQ(dotted, "title = 1\nmusic.volume = 5 # v\nmusic.loop = true\n\n[screen]\nwidth = 1\n");
  ASSERT_TRUE(manifest_remove(dotted, "music.volume", err)) << err;
  EXPECT_EQ(dotted, "title = 1\nmusic.loop = true\n\n[screen]\nwidth = 1\n");

  std::string broken = "[screen\nwidth = 1\n";
  // The unclosed header makes the whole text unparsable, so the edit is refused although the width
  // line is well formed, and the message names the line at fault.
  EXPECT_FALSE(manifest_set(broken, "screen.width", "2", err));
  EXPECT_NE(err.find("line 1"), std::string::npos) << err;
}
