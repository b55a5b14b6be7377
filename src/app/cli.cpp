/*
 * Turns the command line into the run of one command. main_checked looks up the first word in the
 * command table, falls back to play when it names no command, builds that command's parser and
 * calls the returned Runner once the parse has succeeded with nothing left over. The parser writes
 * straight into argument objects that the Runner shares, so parsing and running meet in that
 * shared state. Building parsers without running them also yields the help, the man page and the
 * bash completion. Commands return their exit code, and usage errors print one line and return 2.
 */
#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/edit.h"
#include "app/export.h"
#include "app/help_manifest.h"
#include "app/info.h"
#include "app/outputs.h"
#include "app/progress.h"
#include "app/watch.h"
#include "author/author.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace cl::app {

namespace {

// ---------------------------------------------------------------------------
// Texts shared by the help output, the man page and the README
// ---------------------------------------------------------------------------

constexpr const char* kOverview =
    "Plays a demo image (or any file that carries one); without IMAGE the built-in demo.\n"
    "Music plays through the built-in players (modules, SID); a player library the image\n"
    "carries is checked but never run (info shows which player will play).";

// Shown in two places, as the footer of play's own help and as the KEYS section of the man page,
// so a change of keys is made once here.
constexpr const char* kKeys =
    "Keys while playing: the demo's own exit key (Escape in the built-in demo) ends it;\n"
    "closing the window does too. Drag the borderless window with the left mouse button.\n"
    "  F11, Alt+Enter     full screen or window\n"
    "  F12                screenshot: TITLE-FRAME.png in the current folder (never overwritten)\n"
    "  Space, Pause       pause and resume the demo and its music together\n"
    "  .                  one frame on, while paused\n"
    "  Left, Right        5 seconds back, forward\n"
    "  Page Up, Page Down 30 seconds back, forward\n"
    "  Home               from the start\n"
    "A key that is also the demo's exit key ends the demo instead.";

// ---------------------------------------------------------------------------
// The commands: one table that the dispatch, the general help, the man page
// and the bash completion all read
// ---------------------------------------------------------------------------

// Declares a command's options on `app` and returns what runs the command once
// they are parsed (its exit code).
using Runner = std::function<int()>;

// Declared ahead because the table below stores their addresses, while define_help and the text
// generators further down read that table in turn.
Runner define_play(CLI::App& app);
Runner define_render(CLI::App& app);
Runner define_info(CLI::App& app);
Runner define_build(CLI::App& app);
Runner define_unpack(CLI::App& app);
Runner define_bake(CLI::App& app);
Runner define_test_pattern(CLI::App& app);
Runner define_help(CLI::App& app);

// One row of the table. It holds plain pointers so that the table can be constexpr; the texts are
// string literals and last as long as the program.
struct CommandDef {
  const char* name;
  const char* synopsis;  // after "copperline "
  const char* summary;   // one line for the command list
  // Must only declare options and return the Runner. The help, man page and completion code calls
  // it for commands that are never run, so work done here would happen there too.
  Runner (*define)(CLI::App&);
};

// The commands in the order the general help lists them; the first is the
// default command.
constexpr CommandDef kCommands[] = {
    {"play", "[play] [IMAGE|MANIFEST.toml] [options]", "play a demo image (the default command)",
     define_play},
    {"render", "render [IMAGE|MANIFEST.toml] --frames N (--out PATH | --benchmark) [options]",
     "render frames headless to PNG files (and the music to WAV)", define_render},
    {"export", "export [IMAGE] -o VIDEO.mp4|.webm|.mkv|.gif [options]",
     "render a demo into a video file, with its music", define_export},
    {"info", "info [IMAGE|MANIFEST.toml] [--json]", "describe a demo image", define_info},
    {"build", "build MANIFEST.toml -o IMAGE [--allow-outside]",
     "author an image from a TOML manifest", define_build},
    {"unpack", "unpack [IMAGE] -o DIR [--repack] [--force]",
     "write an image back out as manifest + files", define_unpack},
    {"bake", "bake [IMAGE] -o PROGRAM|PAGE.html [--force] | bake --editor -o EDITOR.html",
     "write a self-playing copy of the player, a web page (.html) or the editor page", define_bake},
    {"edit", "edit [MANIFEST.toml|DIR|IMAGE] [--no-open] [--port N]",
     "edit a demo in the browser (a local server for the editor page)", define_edit},
    {"test-pattern", "test-pattern", "check the display: a test pattern window",
     define_test_pattern},
    {"help", "help [COMMAND]", "print the usage of one command", define_help},
};

// Returns null for a word that is no command, which main_checked then leaves in place as play's
// IMAGE. A file that shares a command's name is therefore reached as `copperline play info`, not
// `copperline info`.
const CommandDef* find_command(const std::string& name) {
  for (const CommandDef& d : kCommands)
    if (name == d.name) return &d;
  return nullptr;
}

// An option's text in the help and the man page: its description, then what
// the option library would print as decorations, in our words.
std::string option_text(const CLI::Option* o) {
  // Both the help formatter and the man page take their option texts from here, so the two agree.
  // An option that excludes --windowed, for example, ends in "(not with --windowed)".
  std::string s = o->get_description();
  if (o->get_required()) s += " (required)";
  // Joins the names with ", "; the first gets no separator because n is still empty.
  auto names = [](const std::set<CLI::Option*>& set) {
    std::string n;
    for (const CLI::Option* x : set) n += (n.empty() ? "" : ", ") + x->get_name();
    return n;
  };
  if (!o->get_excludes().empty()) s += " (not with " + names(o->get_excludes()) + ")";
  if (!o->get_needs().empty()) s += " (only with " + names(o->get_needs()) + ")";
  return s;
}

// Usage line first ("usage: copperline render ..."), then the option list:
// each option with its value's name and our text.
class Formatter : public CLI::Formatter {
 public:
  // Flags have a type size of 0 and print no value name. IMAGE and the other positionals that set
  // an empty type name print none either, which keeps a stray blank out of the list.
  std::string make_option_opts(const CLI::Option* o) const override {
    return o->get_type_size() != 0 && !o->get_type_name().empty() ? " " + o->get_type_name()
                                                                  : std::string();
  }
  std::string make_option_desc(const CLI::Option* o) const override { return option_text(o); }
  // The name passed in is ignored: the app's own name selects the row, and its synopsis is written
  // by hand in the table. A name outside the table is printed as it is.
  std::string make_usage(const CLI::App* app, std::string) const override {
    const CommandDef* d = find_command(app->get_name());
    std::string s = "usage: copperline ";
    s += d ? d->synopsis : app->get_name();
    return s + "\n";
  }
  // Fixes the order as usage, description, positionals, options, footer. general_help cuts play's
  // text at the options heading, so whatever comes before that heading is lost there and whatever
  // comes after it is kept.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string s = make_usage(app, name);
    if (!app->get_description().empty()) s += "\n" + app->get_description() + "\n";
    return s + make_positionals(app) + make_groups(app, mode) + make_footer(app);
  }
};

CLI::Validator range(long long lo, long long hi) { return whole(lo, hi); }

// Only s is folded to lower case, so suf must be given in lower case: "SONG.WAV" matches ".wav",
// but a suffix ".WAV" would match nothing.
bool ends_with_nocase(const std::string& s, const std::string& suf) {
  // Needed before the loop, where s.size() - suf.size() is unsigned and would wrap for a shorter
  // s.
  if (s.size() < suf.size()) return false;
  for (size_t i = 0; i < suf.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suf.size() + i])) != suf[i])
      return false;
  return true;
}

// The screen mode a run opens: --windowed/--fullscreen, else the image's (1 full
// screen; 0 and 2 are windows, whose screen is 640 x 480).
bool runs_fullscreen(const image::Image& img, const shell::RunOptions& run) {
  // A negative force_mode leaves the choice to the image's own setting; 0 or 1 from the flags wins
  // over it.
  return run.force_mode >= 0 ? run.force_mode == 1 : img.i32(image::Block::SCR, 12) == 1;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// -q for the commands that open no player: warnings are dropped.
void add_quiet_only(CLI::App& app) {
  // The sink is replaced while the arguments are parsed, so warnings are already off when the
  // Runner loads an image. The commands that carry plat::Options use add_quiet instead and pass
  // the choice on in there.
  app.add_flag_callback(
      "-q,--quiet", [] { plat::set_warning_sink([](const plat::Warning&) {}); }, "no warnings");
}

// Compares with case, unlike ends_with_nocase. For render this means that --out a.png is one file
// while --out a.PNG names a folder.
bool ends_with(const std::string& s, const std::string& suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// ---------------------------------------------------------------------------
// One function per command: it declares the command's options on `app` and
// returns what runs the command once they are parsed.
// ---------------------------------------------------------------------------

// --windowed and --fullscreen, --size and --display: the screen of the
// commands that play an image.
void add_screen(CLI::App& app, shell::RunOptions& run) {
  // The callbacks keep a reference to run, so the caller's object must stay at its address until
  // the parse is over. The define functions ensure this by holding it in a shared_ptr that the
  // Runner also captures.
  auto* win = app.add_flag_callback(
      "--windowed", [&run] { run.force_mode = 0; }, "play in a window (screen mode 0)");
  auto* full = app.add_flag_callback(
      "--fullscreen", [&run] { run.force_mode = 1; }, "play full screen (screen mode 1)");
  // One call covers both directions, since CLI11 records an exclusion on both options.
  win->excludes(full);
  add_size(app, run.force_w, run.force_h);
  add_display(app, run.platform);
}

// The options bind to these fields by reference. The object is therefore made with make_shared and
// not copied or moved between the declaration and the run.
struct ImageArgs {
  std::string image;  // empty: the baked or built-in image
  shell::RunOptions run;
};

// The two words stay empty when their options are not given; run_play treats empty as nearest and
// keep.
struct PlayArgs : ImageArgs {
  bool watch = false;
  std::string filter, aspect;
};

// Goes through its checks from cheap to costly: the device list, the option rules, the image, then
// the display. Each failure returns before a window is opened for playing, with 2 for a usage
// error and 1 for a missing display.
int run_play(PlayArgs& a) {
  // Listing devices needs no image and no display check, so it comes before both. The names are
  // copied out before shutdown and printed afterwards; an empty list is still a success.
  if (a.run.platform.audio_device == "help") {
    plat::init(a.run.platform);
    const std::vector<std::string> names = plat::audio_devices();
    plat::shutdown();
    for (const std::string& n : names) std::printf("%s\n", n.c_str());
    if (names.empty()) std::fprintf(stderr, "copperline: no audio output devices found\n");
    return 0;
  }
  a.run.platform.filter_linear = a.filter == "linear";
  a.run.platform.aspect_stretch = a.aspect == "stretch";
  if (a.watch && !is_manifest(a.image))
    return usage_error("play", "--watch needs a manifest (.toml) as IMAGE");
  image::Image img;
  int code = 0;
  // With --watch nothing is loaded here and img stays empty, because play_watched gets the
  // manifest's path instead. That is also why the size check below skips --watch: it reads the
  // screen mode from img.
  if (!a.watch && !load_image(a.image, img, code)) return code;
  a.run.platform.start_programs = a.image.empty();  // the program's own image (baked, built-in)
  // Example: --size 800x600 --scale 2 is refused for an image with screen mode 0, but accepted
  // with --fullscreen, because runs_fullscreen then returns true.
  if (!a.watch && a.run.platform.scale > 0 && a.run.force_w > 0 && !runs_fullscreen(img, a.run))
    return usage_error("play", "--size " + size_text(a.run.force_w, a.run.force_h) +
                                   ": not with --scale in a window (the window is --scale "
                                   "times the screen)");
  // Starts the platform once just to ask for a display, so that its absence ends in one line and
  // exit code 1. The reason is copied before shutdown, and the platform is shut down again before
  // the player is called.
  plat::Options probe = a.run.platform;
  plat::init(probe);
  bool have = plat::display_available();
  const std::string why = plat::display_error();
  plat::shutdown();
  if (!have) {
    std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(why).c_str());
    return 1;
  }
  if (a.watch) return play_watched(a.image, a.run);
  return shell::run(img, a.run);
}

Runner define_play(CLI::App& app) {
  auto a = std::make_shared<PlayArgs>();
  app.description(kOverview);
  add_image(app, a->image);
  add_screen(app, a->run);
  add_seed(app, a->run.platform);
  app.add_flag("--mute", a->run.platform.mute, "no sound");
  add_quiet(app, a->run.platform);
  app.add_flag("--no-dialog", a->run.no_dialog, "skip the setup dialog");
  // The option is kept in a variable because --start-frame below excludes it: both set the start
  // point.
  auto* start = app.add_option("--start", a->run.start_seconds,
                               "start at this time (frame round(SECONDS x frame rate)); frames "
                               "before it are run unseen, so the frame equals render's")
                    ->check(real(0.0, 1e9))
                    ->type_name("SECONDS");
  app.add_option("--start-frame", a->run.start_frame, "start at frame N (1 is the first)")
      ->check(range(1, 1000000000000LL))
      ->type_name("N")
      ->excludes(start);
  app.add_option("--frames", a->run.play_frames, "end after N frames from the start point")
      ->check(range(1, 1000000000000LL))
      ->type_name("N");
  app.add_flag("--watch", a->watch,
               "IMAGE is a manifest: rebuild and play on from the same frame whenever it or a "
               "file it names changes; a build error keeps the last good demo and is shown");
  app.add_option("--scale", a->run.platform.scale, "open the window at N times the screen size")
      ->check(range(1, 16))
      ->type_name("N");
  app.add_option("--filter", a->filter,
                 "scaling: nearest (default, whole factors stay sharp) or linear")
      ->check(one_of({"nearest", "linear"}))
      ->type_name("nearest|linear");
  app.add_option("--aspect", a->aspect,
                 "full screen: keep the aspect with black bars (default) or stretch")
      ->check(one_of({"keep", "stretch"}))
      ->type_name("keep|stretch");
  app.add_option("--volume", a->run.platform.volume,
                 "music volume in percent, 0..100 (default 100)")
      ->check(range(0, 100))
      ->type_name("0..100");
  app.add_option("--audio-device", a->run.platform.audio_device,
                 "play through this output device; 'help' lists the devices")
      ->type_name("NAME");
  app.add_option_function<std::string>(
         "--vsync",
         [a](const std::string& v) {
           using V = plat::Options::Vsync;
           // The check has already limited v to the three words, so the last branch stands for
           // auto.
           a->run.platform.vsync = v == "on" ? V::On : v == "off" ? V::Off : V::Auto;
         },
         "vertical sync: auto (when the frame rate cap equals the display's refresh rate), "
         "on or off; default auto")
      ->check(one_of({"auto", "on", "off"}))
      ->type_name("auto|on|off");
  app.footer(std::string("\n") + kKeys);
  // The Runner holds its own share of the arguments, so they are still there after this function
  // has returned.
  return [a] { return run_play(*a); };
}

// The defaults count where an option is left out; frames has no usable default and is a required
// option.
struct RenderArgs : ImageArgs {
  long long frames = 0;
  long long every = 1;
  // Tells an explicit --every 1 from the default 1, so that run_render can refuse the option where
  // it has no effect.
  bool every_given = false;
  int threads = 0;  // PNG writers with --out DIR; 0: FrameWriter::default_threads()
  std::string out;
  bool benchmark = false;
};

// The frame loop's profile: frame rate, median and 99th-percentile frame time,
// and each layer's time and share.
void print_benchmark(shell::FrameProfile& p) {
  // Also guards the divisions by p.frames below.
  if (p.frames <= 0) return;
  std::vector<float>& t = p.frame_ns;
  // Picks the nearest sample, without interpolation. With 300 frame times the median is index 0.5
  // x 299 + 0.5 = 150 and p99 is index 296 (296.51 cut down); the min keeps the index inside the
  // list.
  auto pct = [&](double q) {
    if (t.empty()) return 0.0;
    const size_t k = std::min(t.size() - 1, size_t(q * double(t.size() - 1) + 0.5));
    // Puts just the k-th value in its sorted place and shuffles the rest. frame_ns loses its frame
    // order here, which is why the profile is taken by non-const reference; the next call still
    // finds its own rank.
    std::nth_element(t.begin(), t.begin() + std::ptrdiff_t(k), t.end());
    return double(t[k]) / 1e6;
  };
  const double mean_ms = double(p.total_ns) / 1e6 / double(p.frames);
  const double median = pct(0.5), p99 = pct(0.99);
  std::printf("frames: %lld at %d x %d\n", static_cast<long long>(p.frames), p.w, p.h);
  // A median of 4 ms prints as 250 frames per second; a zero time prints 0 instead of dividing by
  // it.
  std::printf("frames per second: %.0f (median frame), %.0f (mean)\n",
              median > 0 ? 1000.0 / median : 0.0, mean_ms > 0 ? 1000.0 / mean_ms : 0.0);
  std::printf("ms per frame: median %.4f, p99 %.4f, mean %.4f\n", median, p99, mean_ms);
  std::printf("%-16s %10s %7s\n", "layer", "ms/frame", "share");
  for (int l = 0; l < shell::FrameProfile::kLayers; ++l) {
    const double ms = double(p.layer_ns[l]) / 1e6 / double(p.frames);
    const double share = p.total_ns ? 100.0 * double(p.layer_ns[l]) / double(p.total_ns) : 0.0;
    std::printf("%-16s %10.4f %6.1f%%\n", shell::FrameProfile::name(l), ms, share);
  }
}

// Renders frames 1 to --frames and hands them to the callback set below. Returns 2 for bad
// options, 1 when an output cannot be made or written, and otherwise the player's own code.
int run_render(RenderArgs& a) {
  if (a.out.empty() && !a.benchmark)
    return usage_error("render", "--out PATH is required (or --benchmark)");
  // This one test decides between the two output forms. It is false for an empty --out as well, so
  // frames_out has to be checked next to it.
  const bool single = ends_with(a.out, ".png");
  const bool frames_out = !a.out.empty();
  if (a.every_given && (single || !frames_out))
    return usage_error("render", "--every " + std::to_string(a.every) + ": only with --out DIR" +
                                     (single ? " (" + a.out + " is one frame)" : ""));
  if (!a.run.audio_wav.empty() && !ends_with_nocase(a.run.audio_wav, ".wav"))
    return usage_error("render", "--audio " + a.run.audio_wav +
                                     ": the music is written as WAV; name the file .wav");
  // Where the frames and the sound go is checked before any frame is drawn.
  std::string why;
  // Covers the two outputs that are single files; a frame folder is created and checked further
  // down, after the image has loaded.
  if ((single && !check_output_file(a.out, why)) ||
      (!a.run.audio_wav.empty() && !check_output_file(a.run.audio_wav, why))) {
    std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(why).c_str());
    return 1;
  }
  image::Image img;
  int code = 0;
  if (!load_image(a.image, img, code)) return code;
  // The frames follow the image's own kind of screen (--fullscreen only presents them).
  if (a.run.force_w > 0 && img.i32(image::Block::SCR, 12) != 1 && !a.run.platform.quiet)
    plat::warn("--size " + size_text(a.run.force_w, a.run.force_h) +
               ": a windowed demo's frames are 640 x 480, with --fullscreen too (that only "
               "shows them on a full screen); --size sets its window when it plays");
  plat::set_offline(a.run.platform);
  a.run.no_dialog = true;
  // The callback compares frame numbers with this same count to recognise the last frame, so the
  // two must stay equal.
  a.run.max_frames = a.frames;
  a.run.run_after_exit = false;
  shell::FrameProfile profile;
  // The player gets a pointer to a local object, which is fine because shell::run returns before
  // profile goes out of scope.
  if (a.benchmark) a.run.profile = &profile;
  if (!single && frames_out) {
    struct stat st {};
    // Creates one level only: --out a/b fails when a is missing. A path that exists already is let
    // through by EEXIST and examined next, since it may be a file.
    if (::mkdir(a.out.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "copperline: cannot create %s: %s\n", plat::terminal_safe(a.out).c_str(),
                   std::strerror(errno));
      return 1;
    }
    const char* bad = nullptr;
    // The order matters. errno belongs to whichever call failed first, and st is read in the next
    // branch only after stat has filled it.
    if (::stat(a.out.c_str(), &st) != 0 || ::access(a.out.c_str(), W_OK) != 0)
      bad = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
      bad = "not a directory";
    if (bad) {
      std::fprintf(stderr, "copperline: cannot write frames into %s: %s\n",
                   plat::terminal_safe(a.out).c_str(), bad);
      return 1;
    }
  }
  bool failed = false;
  const long long total = a.frames, every = a.every;
  const std::string out = a.out;
  // A benchmark writes no progress line: its figures are the frames alone.
  Progress progress("render", total, a.run.platform.quiet || a.benchmark);
  // With --out DIR the frames are copied to writer threads (made at the first frame,
  // when its size is known); their failures are reported here, in frame order.
  std::unique_ptr<FrameWriter> writer;
  const int threads = a.threads > 0 ? a.threads : FrameWriter::default_threads();
  // Prints the failures gathered since the last call and remembers that there were some. Rendering
  // goes on after a failed write; the exit code becomes 1 at the end. Before the writer exists
  // there is nothing to report.
  auto report = [&] {
    if (!writer) return;
    for (const std::string& path : writer->take_failures()) {
      std::fprintf(stderr, "copperline: cannot write %s\n", path.c_str());
      failed = true;
    }
  };
  if (frames_out)
    a.run.on_frame = [&](int64_t frame, const plat::Surface& back) {
      progress.update(frame);
      if (single) {
        // The earlier frames are still rendered and counted in the progress line, but just the
        // last one is written, on this thread and without a FrameWriter.
        if (frame != total) return;
        if (!plat::write_png(out, back)) {
          std::fprintf(stderr, "copperline: cannot write %s\n", out.c_str());
          failed = true;
        }
        return;
      }
      // With --frames 10 --every 4 this keeps frames 4, 8 and 10: the last frame is written even
      // when it is no multiple.
      if (frame % every != 0 && frame != total) return;
      // The size is in bytes, four for each pixel: a 640 x 480 frame makes 1228800.
      if (!writer) writer = std::make_unique<FrameWriter>(threads, back.px.size() * 4);
      report();
      writer->add(out, frame, back);
    };
  int rc = shell::run(img, a.run);
  // The callback reports before it adds a frame, so a failure of the last frame has not been
  // printed yet. Finishing the writer first and reporting once more catches it.
  if (writer) writer->finish();
  report();
  progress.finish();
  // A failed run returns its own code and prints no benchmark; write failures count only after a
  // run that went well.
  if (rc != 0) return rc;
  if (a.benchmark) print_benchmark(profile);
  return failed ? 1 : 0;
}

Runner define_render(CLI::App& app) {
  auto a = std::make_shared<RenderArgs>();
  app.description(
      "Renders frames 1..N without a window on a virtual clock: the same image and options\n"
      "give the same bytes. With --out FILE.png it writes frame N; with --out DIR it writes\n"
      "DIR/NNNNNN.png for every K-th frame (--every K) and the last one. With --benchmark\n"
      "it prints frames per second, ms per frame and each effect layer's time, and writes\n"
      "frames only when --out is given.");
  add_image(app, a->image);
  app.add_option("--frames", a->frames, "number of frames to render (frames 1..N)")
      ->required()
      ->check(range(1, 100000000))
      ->type_name("N");
  app.add_option("--out", a->out,
                 "FILE.png: write frame N there; any other PATH: a folder that gets "
                 "NNNNNN.png files (required unless --benchmark)")
      ->type_name("PATH");
  app.add_flag("--benchmark", a->benchmark,
               "print frames per second, ms per frame (median, 99th percentile) and the "
               "time of each effect layer; --out is then optional");
  // A callback rather than a plain binding, because two fields have to change together: the step
  // and the note that it was given.
  app.add_option_function<long long>(
         "--every",
         [a](long long k) {
           a->every = k;
           a->every_given = true;
         },
         "with --out DIR: write every K-th frame (and the last one); default 1")
      ->check(range(1, 100000000))
      ->type_name("K");
  app.add_option("--threads", a->threads,
                 "with --out DIR: write the PNG files on N threads (default: the cores, at most 8)")
      ->check(range(1, 16))
      ->type_name("N");
  app.add_option("--audio", a->run.audio_wav,
                 "also write the music of the rendered frames as a 44100 Hz stereo WAV file")
      ->type_name("FILE.wav");
  add_screen(app, a->run);
  add_seed(app, a->run.platform);
  add_quiet(app, a->run.platform);
  // Must come after add_screen, which declares --size: get_option throws for a name that is not
  // there. It replaces the shared text with one that fits written frames.
  app.get_option("--size")->description(
      "override the screen size of the image (the size of the frames written)");
  return [a] { return run_render(*a); };
}

struct InfoArgs : ImageArgs {
  bool json = false;
};

Runner define_info(CLI::App& app) {
  auto a = std::make_shared<InfoArgs>();
  app.description(
      "Describes a demo image: its settings, effects, timeline, music and the player that\n"
      "plays it. --windowed, --fullscreen, --size and --display show the settings and the\n"
      "screen the same options give in play.");
  add_image(app, a->image);
  app.add_flag("--json", a->json, "the same as one JSON object");
  add_screen(app, a->run);
  add_quiet(app, a->run.platform);
  return [a] {
    image::Image img;
    int code = 0;
    if (!load_image(a->image, img, code)) return code;
    // The run options go along with the image so that the report can show the effect of
    // --windowed, --fullscreen and --size, not just what the image itself holds.
    std::string text = describe_image(img, a->json, a->run.platform, &a->run);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  };
}

Runner define_build(CLI::App& app) {
  auto a = std::make_shared<author::BuildCommand>();
  app.description(
      "Builds a demo image from a manifest; the files it names are read beside it.\n"
      "On an error nothing is written; the image is written whole or not at all.");
  app.add_option("MANIFEST", a->manifest, "the TOML manifest")->required()->type_name("");
  app.add_option("-o,--out", a->out, "the image to write (never the manifest or a file it names)")
      ->required()
      ->type_name("IMAGE");
  app.add_flag("--allow-outside", a->allow_outside,
               "read files that lie outside the manifest's folder (after following links); "
               "without it such a file is an error");
  add_quiet_only(app);
  return [a] { return author::run_build(*a); };
}

Runner define_unpack(CLI::App& app) {
  auto a = std::make_shared<author::UnpackCommand>();
  app.description(
      "Writes the manifest demo.toml and the area files of an image (or of a baked\n"
      "program; without IMAGE the built-in demo) into DIR; `copperline build\n"
      "DIR/demo.toml` gives the image back.");
  // Kept apart from the command's own arguments and captured beside them below, since the option
  // writes into this string during the parse and the Runner reads it later.
  auto image = std::make_shared<std::string>();
  add_image(app, *image);
  app.add_option("-o,--out", a->out, "the folder to write (created when missing)")
      ->required()
      ->type_name("DIR");
  app.add_flag("--repack", a->options.repack,
               "write only the files, all packed anew by build (same content, not "
               "necessarily the same bytes); without it packed areas are written as their "
               "packed original and the file it holds, and build uses the original while "
               "the file is unchanged and packs an edited file anew");
  app.add_flag("--force", a->force,
               "write into a folder that already holds files (files of the same names are "
               "replaced)");
  add_quiet_only(app);
  return [a, image] {
    image::Image img;
    int code = 0;
    // The false turns off the look into this program's own file: without IMAGE, unpack takes the
    // built-in demo even when the running program carries another one.
    if (!load_image(*image, img, code, false)) return code;
    return author::run_unpack(*a, img);
  };
}

Runner define_bake(CLI::App& app) {
  auto a = std::make_shared<author::BakeCommand>();
  app.description(
      "Writes a self-playing program: this player with the image behind it. Started,\n"
      "it plays the image and takes the player's usual options; `copperline play\n"
      "PROGRAM` and `copperline info PROGRAM` find the image in it. A name ending in\n"
      ".html writes a web page instead: the player, the image and the music player in\n"
      "one file that plays in a browser (add #frames=N&seed=S&display=WxH for a still).\n"
      "--editor writes the demo editor as one page that needs no server: opened from\n"
      "disk in a browser, it opens an image or a demo folder, edits and saves them.");
  add_image(app, a->image);
  app.add_option("-o,--out", a->out, "the program or the page (.html) to write")
      ->required()
      ->type_name("PROGRAM");
  app.add_flag("--force", a->force, "replace PROGRAM when it exists");
  app.add_flag("--editor", a->editor, "write the standalone editor page (no IMAGE)");
  add_quiet_only(app);
  return [a] {
    // Both --editor cases are settled before load_image, so writing the editor page never depends
    // on an image.
    if (a->editor && !a->image.empty())
      return usage_error("bake", "--editor: takes no IMAGE (the page opens one itself)");
    if (a->editor) return author::run_bake_editor(*a);
    image::Image img;
    int code = 0;
    // As in unpack, no IMAGE means the built-in demo here, not one that this program carries.
    if (!load_image(a->image, img, code, false)) return code;
    return author::run_bake(*a, img);
  };
}

Runner define_test_pattern(CLI::App& app) {
  app.description("Opens a window with a test pattern for five seconds.");
  add_quiet_only(app);
  return [] { return plat::show_test_pattern(5); };
}

// A command's parser, its options declared and its help set up.
struct Command {
  // Held by pointer because CLI::App cannot be copied, and so that the app keeps its address when
  // a Command is returned or moved.
  std::unique_ptr<CLI::App> app;
  Runner run;
};

// Sets up what the commands have in common, then lets the row's define function add its own
// options. Nothing of the command runs here, so the help code can call it for any row.
Command make_command(const CommandDef& d) {
  Command c;
  c.app = std::make_unique<CLI::App>("", d.name);
  c.app->formatter(std::make_shared<Formatter>());
  c.app->get_formatter()->column_width(26);
  c.app->allow_extras();  // reported after the parse, in our words
  c.app->set_help_flag("-h,--help", "print this command's usage and exit");
  c.app->add_flag_callback(
      "-V,--version",
      [] {
        // Printing and throwing inside the parse ends it at once; main_checked turns the Success
        // into exit code 0 without calling the Runner. `copperline --version` works this way
        // through play's parser.
        std::printf("copperline %s\n", COPPERLINE_VERSION);
        throw CLI::Success();
      },
      "print the version and exit");
  c.run = d.define(*c.app);
  return c;
}

std::string general_help() {
  std::ostringstream s;
  s << "usage: copperline [COMMAND] [IMAGE] [options]\n\n" << kOverview << "\n\ncommands:\n";
  for (const CommandDef& d : kCommands) {
    // Pads the names to 14 columns: "play" gets 10 blanks and "test-pattern" 2. A longer name
    // would still get one.
    s << "  " << d.name << std::string(size_t(std::max<int>(1, 14 - int(std::strlen(d.name)))), ' ')
      << d.summary << "\n";
  }
  s << "\n'copperline help COMMAND' or 'copperline COMMAND --help' prints a command's usage.\n"
       "Options take their value as --opt VALUE or --opt=VALUE; -- ends the options.\n\n"
       "unpack writes packed areas as their packed original and the file it holds; build\n"
       "uses the original while the file is unchanged and packs an edited file anew\n"
       "(unpack --repack writes only the files, all packed anew by build).\n\n";
  // The first row is the default command, so its options are the ones that work without a command
  // name.
  Command play = make_command(kCommands[0]);
  std::string text = play.app->help();
  // The play options, without play's own usage line and description.
  size_t at = text.find("Options:");
  // Skipping 7 characters drops the word "Options" but keeps its colon, which gives "play
  // options:". If the heading is not found, play's whole help is printed instead.
  s << "play options" << (at == std::string::npos ? text : text.substr(at + 7));
  return s.str();
}

// ---------------------------------------------------------------------------
// Man page and bash completion, generated from the same definitions
// ---------------------------------------------------------------------------

std::string roff_escape(const std::string& t) {
  // Makes plain text fit for roff. A backslash becomes \e and a hyphen \-, so "--out" turns into
  // "\-\-out". A full stop or apostrophe at the start of a line gets \& in front, because roff
  // would otherwise read the line as a request and drop it.
  std::string r;
  // Starts true, since the callers may place the text at the beginning of a line.
  bool line_start = true;
  for (char c : t) {
    if (c == '\\')
      r += "\\e";
    else if (c == '-')
      r += "\\-";
    else if ((c == '.' || c == '\'') && line_start)
      r += "\\&", r += c;
    else
      r += c;
    line_start = c == '\n';
  }
  return r;
}

// Gives the form "-o, --out IMAGE", short names first. Flags expect no value and so end after
// their names.
std::string option_synopsis(const CLI::Option* o) {
  std::string s;
  for (const std::string& n : o->get_snames()) s += (s.empty() ? "-" : ", -") + n;
  for (const std::string& n : o->get_lnames()) s += (s.empty() ? "--" : ", --") + n;
  if (o->get_expected_min() > 0 && !o->get_type_name().empty()) s += " " + o->get_type_name();
  return s;
}

// Builds a fresh parser for each command just to read its description and options. Texts that come
// from the tables pass through roff_escape; the fixed sections are written as roff already and
// must not be escaped again.
std::string man_page() {
  std::ostringstream m;
  m << ".TH COPPERLINE 1 \"\" \"copperline " << COPPERLINE_VERSION << "\" \"User Commands\"\n"
    << ".SH NAME\ncopperline \\- play, render and author oldskool demo images\n.SH SYNOPSIS\n";
  for (const CommandDef& d : kCommands)
    m << ".B copperline\n" << roff_escape(d.synopsis) << "\n.br\n";
  m << ".SH DESCRIPTION\n" << roff_escape(kOverview) << "\n.SH COMMANDS\n";
  for (const CommandDef& d : kCommands) {
    Command c = make_command(d);
    m << ".SS " << roff_escape(d.synopsis) << "\n" << roff_escape(c.app->get_description()) << "\n";
    for (const CLI::Option* o : c.app->get_options()) {
      // Positionals are left out because the synopsis used as the heading already shows them.
      if (o->get_positional()) continue;
      m << ".TP\n.B " << roff_escape(option_synopsis(o)) << "\n"
        << roff_escape(option_text(o)) << "\n";
    }
  }
  m << ".SH KEYS\n"
    << roff_escape(kKeys) << "\n"
    << ".SH EXIT STATUS\n0 success, 1 failure (one line on standard error), 2 bad usage (one "
       "line: copperline COMMAND: OPTION VALUE: what is wrong) or an image that cannot be "
       "read; 130 an export stopped by Ctrl-C (the file is finished with what was done).\n"
    << ".SH ENVIRONMENT\n"
       ".TP\n.B SDL_VIDEODRIVER\n"
       "The video driver to use (x11, wayland, kmsdrm; offscreen or dummy only when named "
       "here). Without it and without a reachable display, play says so and exits 1.\n"
       ".TP\n.B SDL_AUDIODRIVER\n"
       "The audio driver to use (pulseaudio, pipewire, alsa; dummy for none).\n"
       ".TP\n.B COPPERLINE_HIDE_LIBS\n"
       "A comma-separated list of library sonames (libopenmpt.so.0, libavformat.so.59 ...) that "
       "count as missing: the parts that need them are left out with one warning, as on a "
       "system without them.\n"
       ".TP\n.B COPPERLINE_PRESENT\n"
       "How play shows its frames: \\fBrenderer\\fR (SDL's renderer: GL on the GPU, vertical "
       "sync), \\fBsurface\\fR (the window's own pixels, on X11 shared memory, scaled by the "
       "player and paced by its timer, no vertical sync) or \\fBauto\\fR, the default: the "
       "surface where GL would be drawn in software (an X server without direct rendering, such "
       "as Xvfb or a remote display; Mesa's llvmpipe, softpipe or swrast), unless \\-\\-vsync on "
       "asks for vertical sync.\n"
    << ".SH EXAMPLES\n"
       ".TP\n.B copperline demo.img\nPlay a demo image.\n"
       ".TP\n.B copperline play \\-\\-watch demo.toml\n"
       "Play a manifest and rebuild it whenever it or a file it names changes.\n"
       ".TP\n.B copperline render demo.img \\-\\-frames 300 \\-\\-out frame.png\n"
       "Write frame 300 as a PNG file, without a window.\n"
       ".TP\n.B copperline export demo.img \\-o demo.mp4\n"
       "Encode the demo once through, with its music, into an H.264 video.\n"
       ".TP\n.B copperline unpack demo.img \\-o src && copperline build src/demo.toml \\-o "
       "copy.img\n"
       "Write an image out as a manifest and files, and build it back.\n"
       ".TP\n.B copperline bake demo.img \\-o demo.html\n"
       "Write a web page that plays the demo in a browser.\n"
    << ".SH SEE ALSO\n"
       "The key of every manifest field: \\fBcopperline help manifest\\fR. One command's "
       "usage: \\fBcopperline help\\fR \\fICOMMAND\\fR.\n";
  return m.str();
}

// The generated function first looks for a command among the words before the cursor and stops at
// the first it finds, with play as the default, just as the program does without a command. A case
// per command then sets the words to offer.
std::string bash_completion() {
  std::ostringstream b;
  b << "# bash completion for copperline (generated)\n_copperline() {\n"
       "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd=play i\n"
       "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "    case ${COMP_WORDS[i]} in\n";
  // The same names in two forms: joined by | for a shell case pattern, and by blanks for compgen's
  // word list.
  std::string names, spaced;
  for (const CommandDef& d : kCommands) {
    names += std::string(names.empty() ? "" : "|") + d.name;
    spaced += std::string(spaced.empty() ? "" : " ") + d.name;
  }
  b << "      " << names << ") cmd=${COMP_WORDS[i]}; break ;;\n    esac\n  done\n"
    << "  local opts values\n  case $cmd in\n";
  for (const CommandDef& d : kCommands) {
    Command c = make_command(d);
    std::string opts;
    for (const CLI::Option* o : c.app->get_options()) {
      for (const std::string& n : o->get_snames()) opts += " -" + n;
      for (const std::string& n : o->get_lnames()) opts += " --" + n;
    }
    // The words that follow help are command names, so they are offered together with its options.
    if (std::string(d.name) == "help")
      for (const CommandDef& e : kCommands) opts += std::string(" ") + e.name;
    // Each entry was added with a blank in front; this drops the first one. The test for an empty
    // string is needed because substr(1) would throw on it.
    b << "    " << d.name << ") opts=\"" << opts.substr(opts.empty() ? 0 : 1) << "\"\n";
    // The values of options that take one of a few words (a value name "a|b|c").
    std::string values;
    for (const CLI::Option* o : c.app->get_options()) {
      // The value name doubles as the list of choices: "nearest|linear" becomes the words "nearest
      // linear". Names without a | or with other characters, such as "WxH", are placeholders and
      // offer nothing.
      const std::string t = o->get_type_name();
      if (o->get_positional() || t.find('|') == std::string::npos ||
          t.find_first_not_of("abcdefghijklmnopqrstuvwxyz|") != std::string::npos)
        continue;
      std::string words = t;
      std::replace(words.begin(), words.end(), '|', ' ');
      for (const std::string& n : o->get_lnames())
        values += "        --" + n + ") values=\"" + words + "\" ;;\n";
    }
    if (!values.empty()) b << "      case $prev in\n" << values << "      esac\n";
    b << "      ;;\n";
  }
  // The order of the tests is the order of preference: an option's fixed values, then options
  // after a dash or for help, then command names and files for the first word, and files anywhere
  // else.
  b << "  esac\n"
       "  if [[ -n $values ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n"
       "  elif [[ $cur == -* || $cmd == help ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
       "  elif ((COMP_CWORD == 1)); then\n"
       "    COMPREPLY=($(compgen -W \""
    << spaced
    << "\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
       "  else\n"
       "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
       "  fi\n"
       "}\ncomplete -o filenames -F _copperline copperline\n";
  return b.str();
}

// `help [TOPIC]`: the general usage without a topic, else the topic's text (a
// command's usage, or every manifest key; `json`: that list as JSON).
int print_help(const std::string& topic, bool json) {
  // The topic manifest is looked up before the command names, so a command of that name could not
  // be described. json matters for that topic alone.
  if (topic.empty()) {
    std::fputs(general_help().c_str(), stdout);
    return 0;
  }
  if (topic == "manifest") {
    std::fputs(manifest_help(json).c_str(), stdout);
    return 0;
  }
  if (const CommandDef* d = find_command(topic)) {
    std::fputs(make_command(*d).app->help().c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "copperline help: no command named %s (see 'copperline help')\n",
               plat::terminal_safe(topic).c_str());
  // An unknown topic counts as bad usage, like the other usage errors.
  return 2;
}

// The Runner is the only place that may call the generators. They build every command in the
// table, this one included, so calling them while the options are being declared would never end.
Runner define_help(CLI::App& app) {
  auto topic = std::make_shared<std::string>();
  auto man = std::make_shared<bool>(false);
  auto completion = std::make_shared<bool>(false);
  auto json = std::make_shared<bool>(false);
  app.description("Prints the usage of COMMAND, or the general usage without one.");
  app.add_option("COMMAND", *topic, "the command to describe; 'manifest': every manifest key")
      ->type_name("");
  app.add_flag("--json", *json, "with 'manifest': the keys as a JSON array");
  app.add_flag("--man", *man, "print the man page (roff); used by the build");
  app.add_flag("--bash-completion", *completion,
               "print the bash completion script; used by the build");
  add_quiet_only(app);
  return [topic, man, completion, json] {
    // When several are given, --man wins over --bash-completion, and both win over a topic.
    if (*man) {
      std::fputs(man_page().c_str(), stdout);
      return 0;
    }
    if (*completion) {
      std::fputs(bash_completion().c_str(), stdout);
      return 0;
    }
    return print_help(*topic, *json);
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// What the commands share (app/cli.h)
// ---------------------------------------------------------------------------

bool parse_size(const std::string& s, int& w, int& h, int max) {
  int a = 0, b = 0;
  char x = 0;
  char extra = 0;
  // The fourth field catches trailing text, so exactly three matches are wanted: "640x480" gives
  // 3, "640x480p" gives 4 and "640" gives 1.
  if (std::sscanf(s.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3) return false;
  if ((x != 'x' && x != 'X') || a <= 0 || b <= 0 || a > max || b > max) return false;
  // Written only after all checks have passed, so a refused text leaves the caller's values as
  // they were.
  w = a;
  h = b;
  return true;
}

// Like the other validators here, returns an empty string for a good value and otherwise the
// message, starting with the value. The parsed numbers are thrown away; the option's callback
// parses the text again.
CLI::Validator size_check(int max) {
  return CLI::Validator(
      [max](std::string& v) {
        int w = 0, h = 0;
        return parse_size(v, w, h, max) ? std::string()
                                        : v + ": expected WxH, each side " + range_text(1, max);
      },
      "");
}

std::string range_text(double lo, double hi) {
  char b[80];
  std::snprintf(b, sizeof b, "%.15g\u2013%.15g", lo, hi);
  return b;
}

CLI::Validator whole(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& v) {
        const char* p = v.c_str();
        char* end = nullptr;
        // strtoll sets errno on an overflow but does not clear it otherwise, so a leftover ERANGE
        // would make a good number look out of range.
        errno = 0;
        const long long n = std::strtoll(p, &end, 10);
        // strtoll skips leading blanks and stops at the first character it cannot use. These tests
        // refuse both, along with a text without digits: " 5", "12x" and "" are not whole numbers
        // here.
        if (v.empty() || std::isspace(static_cast<unsigned char>(v[0])) || end == p || *end)
          return v + ": not a whole number";
        // With limits 1 and 16, "17" gives "17: out of range 1–16". A number too large for long
        // long is caught by ERANGE, since strtoll then returns its own limit.
        if (errno == ERANGE || n < lo || n > hi)
          return v + ": out of range " + std::to_string(lo) + "\u2013" + std::to_string(hi);
        return std::string();
      },
      "");
}

CLI::Validator real(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& v) {
        const char* p = v.c_str();
        char* end = nullptr;
        // An overflow such as "1e999" becomes infinity, so the isfinite test below catches it
        // together with "inf" and "nan". A NaN must not get further, because it would pass both
        // range comparisons.
        const double d = std::strtod(p, &end);
        if (v.empty() || std::isspace(static_cast<unsigned char>(v[0])) || end == p || *end ||
            !std::isfinite(d))
          return v + ": not a number";
        if (d < lo || d > hi) return v + ": out of range " + range_text(lo, hi);
        return std::string();
      },
      "");
}

// The list is captured by value, as the validator is used long after this call. The match is
// exact, with case.
CLI::Validator one_of(std::vector<std::string> names) {
  return CLI::Validator(
      [names](std::string& v) {
        if (std::find(names.begin(), names.end(), v) != names.end()) return std::string();
        std::string list;
        // Builds a readable list: auto, on, off becomes "auto, on or off", and two names are
        // joined by "or" alone.
        for (size_t i = 0; i < names.size(); ++i)
          list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return v + ": must be " + list;
      },
      "");
}

// Returns the exit code, so that a caller can print and leave in one statement. The text may
// repeat the user's own words and goes through terminal_safe; command is a name from the table.
int usage_error(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "copperline %s: %s (see 'copperline help %s')\n", command.c_str(),
               plat::terminal_safe(text).c_str(), command.c_str());
  return 2;
}

// image stays empty when no argument is given, and load_image takes the empty string as the
// program's own or the built-in demo. The string must outlive the parse.
void add_image(CLI::App& app, std::string& image) {
  app.add_option("IMAGE", image,
                 "demo image, a file that carries one, or a manifest (.toml, built in memory); "
                 "default: the built-in demo; - reads standard input")
      ->type_name("");
}

// The check and the callback use the same max, so parse_size cannot fail in the callback and its
// result is ignored there. Different limits would let a value pass the check and then silently
// change nothing.
void add_size(CLI::App& app, int& w, int& h, int max) {
  app.add_option_function<std::string>(
         "--size", [&w, &h, max](const std::string& v) { parse_size(v, w, h, max); },
         "override the screen size of the image")
      ->check(size_check(max))
      ->type_name("WxH");
}

// Here both the check and the callback rely on the default limit; changing one means changing the
// other.
void add_display(CLI::App& app, plat::Options& o) {
  app.add_option_function<std::string>(
         "--display", [&o](const std::string& v) { parse_size(v, o.display_w, o.display_h); },
         "the display size the effects see")
      ->check(size_check())
      ->type_name("WxH");
}

void add_seed(CLI::App& app, plat::Options& o) {
  app.add_option_function<uint32_t>(
         "--seed",
         [&o](uint32_t v) {
           // Needed because 0 is a valid seed and cannot also mean that none was given.
           o.has_seed = true;
           o.seed = v;
         },
         "deterministic random numbers")
      ->check(whole(0, 4294967295LL))
      ->type_name("N");
}

void add_quiet(CLI::App& app, plat::Options& o) {
  app.add_flag("-q,--quiet", o.quiet, "no warnings");
}

// Prints its own error and sets code on failure, so a caller just returns code; on success code is
// left alone. It also sets the program folder, to the image's folder for a named file and to the
// program's own otherwise.
bool load_image(const std::string& image, image::Image& img, int& code, bool baked) {
  std::string why;
  if (!image.empty()) {
    // A manifest is built in memory; any other file is read as an image or a
    // file that carries one.
    const bool manifest = is_manifest(image);
    if (manifest ? !build_in_memory(image, img, why) : !image::load_file(image, img, why)) {
      std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(why).c_str());
      // A manifest that does not build counts as a failure (1), an image that cannot be read as
      // bad input (2).
      code = manifest ? 1 : 2;
      return false;
    }
    // A bare file name has no folder part, so the current folder is named explicitly.
    std::string dir = fx::directory_of(image);
    plat::set_program_dir(dir.empty() ? "./" : dir);
    return true;
  }
  std::string self = plat::program_path();
  if (baked && self.empty()) {
    // Without its own file the program cannot tell whether it carries a demo: playing
    // the built-in one instead would show the wrong demo.
    std::fprintf(stderr,
                 "copperline: cannot find this program's own file (no /proc/self/exe, and its "
                 "start name leads nowhere), so it cannot read the demo it may carry\n");
    code = 1;
    return false;
  }
  plat::set_program_dir(fx::directory_of(self));
  // Asking for the image first and loading it second keeps "carries none" apart from "carries a
  // damaged one". Just the first case goes on to the built-in demo.
  if (baked && image::has_baked_image(self)) {
    // A baked program plays the image it carries, or says that it is damaged.
    if (image::load_file(self, img, why)) return true;
    std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(why).c_str());
    code = 2;
    return false;
  }
  img = image::builtin();
  return true;
}

namespace {

// The option's name and its value's, as the help shows them: "--frames N".
std::string named(const CLI::App& app, const std::string& name) {
  // The name may have been cut out of a library message, so an unknown one is possible and is
  // returned unchanged, as are flags and options without a value name.
  const CLI::Option* o = app.get_option_no_throw(name);
  if (!o || o->get_type_name().empty() || o->get_type_size() == 0) return name;
  return name + " " + o->get_type_name();
}

// The first argument the command took no place for: an unknown option or one
// argument too many.
std::string extra_text(const CLI::App& app) {
  // Returns an empty string when nothing was left over, which the callers use as their test.
  std::vector<std::string> rest = app.remaining();
  rest.erase(std::remove(rest.begin(), rest.end(), "--"), rest.end());  // the end of the options
  if (rest.empty()) return {};
  // Examples: "--foo=3" gives "--foo: no such option" and a second file name "b.img: unexpected
  // argument". A lone "-" counts as an argument, since it is the IMAGE that stands for standard
  // input.
  const std::string& x = rest.front();
  // "--name=value" is named by its name; short options take no "=" form.
  const bool long_name = x.size() > 2 && x[1] == '-' && x.find('=') != 2;
  if (x.size() > 1 && x[0] == '-')
    return (long_name ? x.substr(0, x.find('=')) : x) + ": no such option";
  return x + ": unexpected argument";
}

// The option library's parse errors in our words: "OPTION VALUE: what is wrong".
// Our value checks already speak so ("NAME: VALUE: what"); the others are
// taken apart by their kind.
std::string parse_error_text(const CLI::ParseError& e, const CLI::App& app) {
  // Depends on the wording of CLI11's messages. One that fits none of the patterns below is
  // returned as it is, but on one line, so a changed wording costs style and not the message.
  std::string what = e.what();
  std::replace(what.begin(), what.end(), '\n', ' ');
  while (!what.empty() && what.back() == ' ') what.pop_back();
  const size_t colon = what.find(": ");
  // The text up to the first colon or blank, which in these messages is the option's name.
  const std::string head = what.substr(0, std::min(what.find(':'), what.find(' ')));
  // Cuts the message at the first sep and leaves a and b untouched when it does not occur.
  auto split = [&](const std::string& sep, std::string& a, std::string& b) {
    const size_t at = what.find(sep);
    if (at == std::string::npos) return false;
    a = what.substr(0, at);
    b = what.substr(at + sep.size());
    return true;
  };
  std::string a, b;
  // Drops just the first colon: "--scale: 17: out of range 1–16" becomes "--scale 17: out of range
  // 1–16".
  if (dynamic_cast<const CLI::ValidationError*>(&e) && colon != std::string::npos)
    return what.substr(0, colon) + " " + what.substr(colon + 2);
  if (dynamic_cast<const CLI::RequiredError*>(&e) && split(" is required", a, b))
    return named(app, a) + " is required";
  if (dynamic_cast<const CLI::ExcludesError*>(&e) && split(" excludes ", a, b))
    return a + ": not with " + b;
  if (dynamic_cast<const CLI::RequiresError*>(&e) && split(" requires ", a, b))
    return a + ": only with " + b;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    if (what.find("flag override") != std::string::npos) return head + ": takes no value";
    if (what.find("At Most") != std::string::npos) return head + ": given more than once";
    return named(app, head) + ": needs a value";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    // The second split searches the whole message again, so a still begins with "Could not
    // convert: " and that part is cut off by its length. "Could not convert: --opt = x" becomes
    // "--opt x: not a value it takes".
    if (split("Could not convert: ", a, b) && split(" = ", a, b))
      return a.substr(std::string("Could not convert: ").size()) + " " + b +
             ": not a value it takes";
    if (what.find("true/false") != std::string::npos ||
        what.find("for a flag") != std::string::npos)
      return head + ": takes no value";
  }
  return what;
}

}  // namespace

int main_checked(int argc, char** argv);

// Being inside namespace cl::app, this is an ordinary function that has to be called, not the
// program's entry point. It catches bad_alloc alone; other exceptions pass through to the caller.
int main(int argc, char** argv) {
  // Effects and items catch their own allocation failures; this is the last
  // stop for one anywhere else, so that no input ends in an abort.
  try {
    return main_checked(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("copperline: out of memory\n", stderr);
    return 1;
  }
}

int main_checked(int argc, char** argv) {
  // Drops the program's name, so argc must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  const CommandDef* def = &kCommands[0];
  bool named = false;
  if (!args.empty()) {
    // Only the first word can name a command. In `copperline --mute info` the word info is
    // therefore play's IMAGE.
    if (const CommandDef* d = find_command(args[0])) {
      def = d;
      named = true;
      args.erase(args.begin());
    }
  }
  Command cmd = make_command(*def);
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    // The handlers below go from the most derived type to the base: CallForHelp is a Success, and
    // Success is a ParseError. In another order, asking for help would end silently or as a usage
    // error.
    cmd.app->parse(args);
  } catch (const CLI::CallForHelp&) {
    // `copperline --help` is the general help; `copperline play --help` play's own.
    std::fputs((named ? cmd.app->help() : general_help()).c_str(), stdout);
    return 0;
  } catch (const CLI::Success&) {
    return 0;
  } catch (const CLI::ParseError& e) {
    // An argument the command does not know explains the rest: report it first.
    const std::string extra = extra_text(*cmd.app);
    // For `render --frame 5` this reports "--frame: no such option" rather than the missing
    // --frames that follows from it.
    return usage_error(def->name, extra.empty() ? parse_error_text(e, *cmd.app) : extra);
  }
  // allow_extras lets a parse succeed with arguments left over, so they have to be refused here
  // before the command runs.
  if (const std::string extra = extra_text(*cmd.app); !extra.empty())
    return usage_error(def->name, extra);
  return cmd.run();
}

}  // namespace cl::app
