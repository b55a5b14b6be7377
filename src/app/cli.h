// The command line: play, render, info and the authoring commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace cl::app {

int main(int argc, char** argv);

// ---------------------------------------------------------------------------
// What the commands share: the IMAGE argument, its loader, and the options
// --size, --display, --seed and -q/--quiet. Each is declared here once; a
// command that takes one adds it with these functions (and may reword its
// description for that command).
// ---------------------------------------------------------------------------

// The largest width or height a WxH value may have.
constexpr int kMaxSize = 16384;

// Parses "WxH" (or "WXH") with both numbers in 1..max; false for anything else.
bool parse_size(const std::string& s, int& w, int& h, int max = kMaxSize);

// The checks of option values, in our words: each says "VALUE: what is wrong",
// which the parse error turns into "copperline COMMAND: --OPTION VALUE: what is
// wrong". Every numeric option has one, so no value reaches the conversion
// unchecked.
// A WxH value: "VALUE: expected WxH, each side 1–max".
CLI::Validator size_check(int max = kMaxSize);
// A whole number in lo..hi.
CLI::Validator whole(long long lo, long long hi);
// A number (a decimal fraction allowed) in lo..hi.
CLI::Validator real(double lo, double hi);
// One of `names`.
CLI::Validator one_of(std::vector<std::string> names);
// The range "lo–hi" as the checks write it.
std::string range_text(double lo, double hi);

// One usage error of COMMAND: "copperline COMMAND: TEXT (see 'copperline help
// COMMAND')" on stderr; returns the exit code of a usage error, 2.
int usage_error(const std::string& command, const std::string& text);

// IMAGE: a demo image, a file that carries one, a manifest (built in memory),
// "-" for standard input; left empty when not given.
void add_image(CLI::App& app, std::string& image);
// --size WxH into w and h (untouched when not given).
void add_size(CLI::App& app, int& w, int& h, int max = kMaxSize);
// --display WxH: the display size the effects see.
void add_display(CLI::App& app, plat::Options& o);
// --seed N: deterministic random numbers.
void add_seed(CLI::App& app, plat::Options& o);
// -q, --quiet: no warnings.
void add_quiet(CLI::App& app, plat::Options& o);

// Loads the image the IMAGE argument names (a manifest is built in memory);
// without one, the image baked into this program (when `baked`) or the
// built-in one. Sets the program directory. False with the exit code after
// one line on stderr: 2 for an image that cannot be read or is damaged, 1 for
// a manifest that does not build.
bool load_image(const std::string& image, image::Image& img, int& code, bool baked = true);

}  // namespace cl::app
