// The command line speaks in its own words: every bad value is one line
// "copperline COMMAND: OPTION VALUE: what is wrong (see ...)" and exit code 2,
// options that cannot apply say so, and every command takes -q.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/layout.h"

namespace fs = std::filesystem;

namespace {

// What one run leaves behind. code is the exit status, or -1 when the pipe could not be opened or
// the shell did not exit normally. The tests expect 0, 1 or 2, so -1 fails them.
struct Result {
  int code;
  std::string out, err;
};

// Runs the player with `args` in `dir`, on SDL's dummy drivers.
Result run_in(const fs::path& dir, const std::string& args) {
  // popen pipes stdout alone, so stderr goes to a file in the test's directory. A new run
  // truncates it, and r.err holds only that run's words.
  const std::string err = (dir / "stderr.txt").string();
  // The cd makes relative names in args, such as demo.img or a.png, resolve inside dir. args goes
  // in unquoted, so the shell splits it into words and one string can carry several options.
  const std::string cmd = "cd '" + dir.string() +
                          "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                          COPPERLINE_BIN_PATH + " " + args + " 2>'" + err + "'";
  Result r{-1, {}, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop has read stdout to its end, so the player cannot block on a full pipe. pclose then
  // waits for it to finish, which must happen before stderr.txt is read.
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream f(err);
  r.err.assign(std::istreambuf_iterator<char>(f), {});
  return r;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string rather
// than an error, which png_size below relies on.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The option library's own phrases, which never reach the user.
constexpr const char* kLibraryWords[] = {"Value ",
                                         "not in range",
                                         "Could not convert",
                                         "was not expected",
                                         "were not expected",
                                         "Excludes",
                                         "excludes",
                                         "Needs:",
                                         "requires",
                                         "REQUIRED",
                                         "required but received",
                                         "At Most",
                                         "missing",
                                         ".000000",
                                         "is not an allowed value",
                                         "true/false",
                                         "Expected"};

// Gives each test a directory of its own with a blank demo.img in it, and removes the directory
// with all outputs afterwards.
class CliWords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests apart when they run at the same time
    // in separate processes.
    dir = fs::temp_directory_path() /
          ("copperline-words-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    img = write_image(cl::image::blank(), "demo.img");  // a windowed demo
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write_image(const cl::image::Image& im, const std::string& name) {
    const std::string p = (dir / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // player started next sees the whole file.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(im.bytes.data()), std::streamsize(im.bytes.size()));
    return p;
  }
  // The one line a usage error of `command` is.
  static void expect_usage_line(const Result& r, const std::string& command,
                                const std::string& text, const std::string& args) {
    EXPECT_EQ(r.code, 2) << args << "\n" << r.err;
    // The whole of stderr must equal this line, so a second message, a missing newline or a usage
    // text printed after it fails as well.
    const std::string want =
        "copperline " + command + ": " + text + " (see 'copperline help " + command + "')\n";
    EXPECT_EQ(r.err, want) << args;
    // EXPECT_EQ does not stop the test, so when the line above differs this loop still runs and
    // names the library phrase that leaked through.
    for (const char* w : kLibraryWords)
      EXPECT_EQ(r.err.find(w), std::string::npos) << w << ": " << r.err;
  }
  fs::path dir;
  std::string img;
};

// Runs the player once for each row and compares its complete stderr. No row needs a playable
// demo, because the command line is refused first.
TEST_F(CliWords, BadValuesAreOneLineInOurWords) {
  struct Case {
    std::string command, args, text;
  } cases[] = {
      // Ranges and numbers.
      {"render", "--frames 0 --out a.png", "--frames 0: out of range 1\u2013100000000"},
      {"render", "--frames abc --out a.png", "--frames abc: not a whole number"},
      {"render", "--frames 1.5 --out a.png", "--frames 1.5: not a whole number"},
      {"render", "--frames 99999999999999999999 --out a.png",
       "--frames 99999999999999999999: out of range 1\u2013100000000"},
      {"play", "--volume 101", "--volume 101: out of range 0\u2013100"},
      {"play", "--start=-1", "--start -1: out of range 0\u20131000000000"},
      {"play", "--start nan", "--start nan: not a number"},
      {"play", "--seed x", "--seed x: not a whole number"},
      {"info", "--size 0x240", "--size 0x240: expected WxH, each side 1\u201316384"},
      {"export", "-o a.gif --size 9000x100",
       "--size 9000x100: expected WxH, each side 1\u20138192"},
      {"export", "-o a.mp4 --seconds 0", "--seconds 0: out of range 0.001\u201310000000"},
      {"export", "-o a.mp4 --fps 0", "--fps 0: out of range 1\u20131000"},
      // Choices.
      {"play", "--filter cubic", "--filter cubic: must be nearest or linear"},
      {"play", "--vsync maybe", "--vsync maybe: must be auto, on or off"},
      {"export", "-o a.mp4 --audio loud", "--audio loud: must be silent or none"},
      // --crf and --preset are checked against the codec the name chooses.
      {"export", "-o a.mp4 --crf 60", "--crf 60: out of range 0\u201351 for H.264"},
      {"export", "-o a.mkv --crf 52", "--crf 52: out of range 0\u201351 for H.264"},
      {"export", "-o a.webm --crf 64", "--crf 64: out of range 0\u201363 for VP9"},
      {"export", "-o a.mp4 --crf -1",
       "--crf -1: out of range 0\u201351 for H.264, 0\u201363 for VP9"},
      {"export", "-o a.mp4 --preset bogus",
       "--preset bogus: not an H.264 preset (ultrafast, superfast, veryfast, faster, fast, "
       "medium, slow, slower, veryslow, placebo)"},
      {"export", "-o a.webm --preset 9",
       "--preset 9: not a VP9 preset (a speed 0 to 8, or good, best, realtime)"},
      {"export", "-o a.avi",
       "--out a.avi: cannot tell the kind of video (name it .mp4, .webm, .mkv or .gif)"},
      // Missing values, missing options, options together, extras.
      {"render", "--out a.png --frames", "--frames N: needs a value"},
      {"render", "--out a.png", "--frames N is required"},
      {"render", "--frames 1", "--out PATH is required (or --benchmark)"},
      {"build", "", "MANIFEST is required"},
      {"bake", "demo.img", "--out PROGRAM is required"},
      {"export", "--frames 1", "--out VIDEO is required"},
      {"play", "--windowed --fullscreen", "--windowed: not with --fullscreen"},
      {"play", "--start 5 --start-frame 3", "--start: not with --start-frame"},
      {"export", "-o a.mp4 --seconds 1 --frames 3", "--seconds: not with --frames"},
      {"play", "--frames 1 --frames 2", "--frames: given more than once"},
      {"play", "--bogus", "--bogus: no such option"},
      {"play", "--every 3", "--every: no such option"},  // a render option
      {"render", "--frames 1 --out a.png --bogus=3", "--bogus: no such option"},
      {"render", "--out a.png --nope", "--nope: no such option"},  // before --frames is missed
      {"info", "a b", "b: unexpected argument"},
      {"test-pattern", "extra", "extra: unexpected argument"},
  };
  for (const Case& c : cases) {
    const Result r = run_in(dir, c.command + " " + c.args);
    expect_usage_line(r, c.command, c.text, c.command + " " + c.args);
  }
  // The rows share one directory, so a single look after the loop shows that none of them left a
  // file under these names: the error comes before the output is created.
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_FALSE(fs::exists(dir / "a.mp4"));
}

// The help, the man page and the completion carry what the option library would
// print as decorations, in our words.
TEST_F(CliWords, HelpManPageAndCompletionSpeakOurWords) {
  const Result play = run_in(dir, "help play");
  ASSERT_EQ(play.code, 0);
  // The match includes the padding between the option and its description, so a change to the
  // column width fails here too.
  EXPECT_NE(play.out.find("--windowed              play in a window (screen mode 0) (not with "
                          "--fullscreen)"),
            std::string::npos)
      << play.out;
  const Result render = run_in(dir, "help render");
  EXPECT_NE(render.out.find("--frames N              number of frames to render (frames 1..N) "
                            "(required)"),
            std::string::npos)
      << render.out;
  const Result man = run_in(dir, "help --man");
  // These are plain, case-sensitive substring searches: a capitalised word such as PRINT in a help
  // text would trip over INT.
  for (const Result* r : {&play, &render, &man})
    for (const char* w : {"Excludes", "Needs:", "REQUIRED", "TEXT", "INT", "in ["})
      EXPECT_EQ(r->out.find(w), std::string::npos) << w;
  // In the man page's source a hyphen is written \-, so --fullscreen has to be searched for as
  // \-\-fullscreen.
  for (const char* w :
       {".SH ENVIRONMENT", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "COPPERLINE_HIDE_LIBS",
        ".SH EXAMPLES", ".SH SEE ALSO", "(not with \\-\\-fullscreen)", "(required)"})
    EXPECT_NE(man.out.find(w), std::string::npos) << w;

  // The completion offers the words an option takes after it, and files after --audio FILE.
  const std::string script = (dir / "completion.sh").string();
  // The temporary stream closes here, so the script is complete before bash sources it. It is also
  // the one file in the directory starting with "comp", which the last case below expects to be
  // offered.
  std::ofstream(script) << run_in(dir, "help --bash-completion").out;
  // words fills COMP_WORDS, and its last entry is the word being completed; a pair of double
  // quotes stands for an empty one. Single quotes cannot be used, as they would end the bash -c
  // argument.
  struct Case {
    std::string words, want;
  } cases[] = {
      {"copperline --filter \"\"", "nearest linear"},
      {"copperline play --aspect s", "stretch"},
      {"copperline --vsync o", "on off"},
      {"copperline export --audio \"\"", "silent none"},
      {"copperline render --audio comp", "completion.sh"},
  };
  for (const Case& c : cases) {
    // Does by hand what bash does on Tab: set the words and the cursor's index, then call the
    // function. "copperline --vsync o" is three words, so COMP_CWORD is 2. bash is named because
    // the shell behind popen may have no arrays. The unquoted echo joins the replies with single
    // spaces.
    const std::string cmd = "cd '" + dir.string() + "' && bash -c 'source completion.sh; " +
                            "COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); " +
                            "_copperline; echo ${COMPREPLY[*]}'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512] = {};
    // fread returns only when the buffer is full or the output has ended, so one call is enough
    // for these short answers.
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string got(buf, n);
    while (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, c.want) << c.words;
  }
}

// An option that cannot apply to what was asked says so: an error where the
// command line contradicts itself, one warning where the demo decides.
TEST_F(CliWords, OptionsThatCannotApplySaySo) {
  struct Case {
    std::string command, args, text;
  } errors[] = {
      {"render", "--frames 4 --every 2 --out one.png",
       "--every 2: only with --out DIR (one.png is one frame)"},
      {"render", "--frames 4 --every 2 --benchmark", "--every 2: only with --out DIR"},
      {"render", "--frames 4 --out frames --audio music.mp3",
       "--audio music.mp3: the music is written as WAV; name the file .wav"},
      {"play", "--mute --no-dialog --frames 2 --size 800x600 --scale 2 demo.img",
       "--size 800x600: not with --scale in a window (the window is --scale times the "
       "screen)"},
  };
  // These errors must run before the valid commands below, since the render with --out frames
  // writes to the very name that is checked for absence next.
  for (const Case& c : errors)
    expect_usage_line(run_in(dir, c.command + " " + c.args), c.command, c.text, c.args);
  EXPECT_FALSE(fs::exists(dir / "frames"));
  EXPECT_FALSE(fs::exists(dir / "one.png"));
  // In full screen --size is the screen, and --scale the window it toggles to.
  EXPECT_EQ(run_in(dir,
                   "--mute --no-dialog --frames 2 --fullscreen --size 800x600 --scale 2 "
                   "demo.img")
                .code,
            0);
  // The same --every that was refused above is accepted once --out names a directory. The ending
  // .WAV passes too, so its case does not matter.
  EXPECT_EQ(run_in(dir, "render --frames 3 --every 2 --out frames --audio m.WAV demo.img").code, 0);

  // A windowed demo's frames are 640 x 480 whatever --size or --fullscreen say: one
  // warning, naming --fullscreen, which only presents them.
  const Result windowed = run_in(dir, "render --frames 1 --size 320x200 --out w.png demo.img");
  EXPECT_EQ(windowed.code, 0) << windowed.err;
  EXPECT_EQ(windowed.err,
            "copperline: warning: --size 320x200: a windowed demo's frames are 640 x 480, with "
            "--fullscreen too (that only shows them on a full screen); --size sets its window "
            "when it plays\n");
  // With -q the warning disappears altogether; the option is still accepted and the frame is still
  // rendered.
  EXPECT_EQ(run_in(dir, "render -q --frames 1 --size 320x200 --out q.png demo.img").err, "");
  const Result full =
      run_in(dir, "render --frames 1 --fullscreen --size 320x200 --out f.png demo.img");
  EXPECT_EQ(full.code, 0);
  EXPECT_EQ(full.err, windowed.err);
  // Reads the size from the PNG header: 8 bytes of signature, 4 of chunk length and 4 of chunk
  // type put the width at byte 16 and the height at byte 20. Both end within the first 24 bytes,
  // so a shorter or absent file gives "none".
  auto png_size = [&](const char* name) {
    const std::string b = slurp(dir / name);
    if (b.size() < 24) return std::string("none");
    // PNG stores numbers with the high byte first: 00 00 02 80 is 2 * 256 + 128 = 640. The cast to
    // uint8_t comes first because a signed char holding 80 would widen to FFFFFF80 and spoil the
    // upper bytes.
    auto be = [&](size_t at) {
      return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
             (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    return std::to_string(be(16)) + "x" + std::to_string(be(20));
  };
  EXPECT_EQ(png_size("w.png"), "640x480");
  EXPECT_EQ(png_size("f.png"), "640x480");

  // info shows the screen the same options give.
  struct InfoCase {
    // args may be empty, which shows the demo's own settings. With --size 800x600 the window grows
    // to 800 while the screen stays 640 wide.
    std::string args;
    std::vector<std::string> lines;
  } infos[] = {
      {"", {"screen_mode: 0", "screen_width: 640"}},
      {"--fullscreen --size 320x200",
       {"screen_mode: 0", "screen_width: 640", "screen_height: 480"}},
      {"--size 800x600", {"screen_mode: 0", "window_width: 800", "screen_width: 640"}},
  };
  for (const InfoCase& c : infos) {
    const Result r = run_in(dir, "info " + c.args + " demo.img");
    EXPECT_EQ(r.code, 0) << c.args << r.err;
    // The newlines and the indent tie the match to a whole line, so "screen_width: 640" is not
    // satisfied by a longer number that starts the same way.
    for (const std::string& l : c.lines)
      EXPECT_NE(r.out.find("\n  " + l + "\n"), std::string::npos) << c.args << ": " << l;
  }
}

// bake, like export, replaces an existing file only with --force.
TEST_F(CliWords, BakeKeepsAnExistingFileWithoutForce) {
  for (const char* name : {"program", "page.html"}) {
    const fs::path out = dir / name;
    std::ofstream(out) << "mine";
    const Result kept = run_in(dir, std::string("bake demo.img -o ") + name);
    // An existing file is a failed run, not a usage error: the code is 1 instead of 2, and the
    // message has no "see" hint.
    EXPECT_EQ(kept.code, 1) << name << kept.err;
    EXPECT_EQ(kept.err,
              "copperline bake: " + std::string(name) + " exists (use --force to replace it)\n");
    EXPECT_EQ(slurp(out), "mine");
  }
  // The loop left "program" in place with its four bytes, so this run really has something to
  // replace.
  const Result forced = run_in(dir, "bake demo.img -o program --force");
  EXPECT_EQ(forced.code, 0) << forced.err;
  // The result has to be larger than an image alone, and info must be able to read the demo back
  // out of it.
  EXPECT_GT(fs::file_size(dir / "program"), cl::image::kImageSize);
  EXPECT_EQ(run_in(dir, "info program").code, 0);
}

// Every command takes -q: none of these is a usage error.
TEST_F(CliWords, EveryCommandTakesQuiet) {
  std::ofstream(dir / "m.toml") << "[screen]\ntitle = \"quiet\"\n";
  // %s: the output's name, new for each run.
  const std::string commands[] = {
      "play --mute --no-dialog --frames 2 demo.img",
      "render --frames 1 --out %s.png demo.img",
      "export --frames 2 -o %s.gif demo.img",
      "info demo.img",
      "build m.toml -o %s.img",
      "unpack demo.img -o %s",
      "bake demo.img -o %s",
      "help render",
  };
  // Counts across both loops. Five of the commands have a %s and run twice, giving out0 to out9. A
  // reused name would make bake fail for want of --force.
  int n = 0;
  for (const std::string& c : commands) {
    for (const char* q : {"-q", "--quiet"}) {
      std::string line = c;
      if (const size_t at = line.find("%s"); at != std::string::npos)
        line.replace(at, 2, "out" + std::to_string(n++));
      const Result r = run_in(dir, line + " " + q);
      EXPECT_EQ(r.code, 0) << line << " " << q << "\n" << r.err;
    }
  }
  // The test pattern needs a display: without one it says so (exit 1), -q taken.
  const std::string line = "cd '" + dir.string() +
                           "' && env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY " +
                           COPPERLINE_BIN_PATH + " test-pattern -q 2>/dev/null";
  // system returns a wait status like pclose. An exit code of 2 here would mean that -q itself had
  // been refused.
  const int st = std::system(line.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
}

}  // namespace
