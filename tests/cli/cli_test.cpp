/*
 * Starts the player binary as a separate process and judges it from outside: by exit code, by text
 * on stdout and stderr, and by the files it leaves behind. Commands pass through run or
 * run_program, which hand a line to the shell and collect stdout, while stderr goes to a file that
 * a test reads back with slurp. The interrupted render is also started with fork, since it needs a
 * process id to signal. The fixture gives a test its own temporary folder, so inputs and outputs
 * are built there and vanish afterwards. The image library is linked in only to make input images
 * and to know their size. The codes expected here are 0 for success, 1 for an output or build that
 * fails and 2 for a refused command line or unreadable image.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "image/layout.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  // Stays -1 when popen fails or the shell ends by a signal, so it cannot be mistaken for a real
  // exit code.
  int code;
  std::string out;
};

// Runs a command line; `err_to` names a file that gets stderr (else it is dropped).
Result run_program(const std::string& line, const std::string& err_to = "/dev/null") {
  // The redirection lands on the last command of the line, so after "cd DIR && player" it catches
  // the player's stderr only. The quotes allow spaces in the path but not a single quote.
  std::string cmd = line + " 2>'" + err_to + "'";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called only once the pipe has been read to its end; closing earlier could stop a program that
  // is still writing. The result is a wait status, which has to be unpacked to get the exit code.
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The arguments reach the shell unquoted, so a test can add redirections to them, and a path with
// spaces would be split.
Result run(const std::string& args, const std::string& err_to = "/dev/null") {
  return run_program(std::string(COPPERLINE_BIN_PATH) + " " + args, err_to);
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The folder name holds the process id and the test name, so tests running in parallel processes
// do not share or delete each other's files.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("copperline-cli-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write_image(const cl::image::Image& img, const std::string& name = "demo.img") {
    // The stream below is a temporary that closes at the end of its statement, so the file is
    // complete before the path is handed to a command. A second call with the same name replaces
    // the file.
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
    return p;
  }
  fs::path dir;
};

TEST_F(Cli, UsageAndRefusals) {
  EXPECT_EQ(run("--help").code, 0);
  EXPECT_EQ(run("--version").code, 0);
  EXPECT_EQ(run("--bogus").code, 2);
  EXPECT_EQ(run("render --frames 0 --out x.png").code, 2);
  std::string junk = (dir / "junk.bin").string();
  std::ofstream(junk) << "not a demo image at all";
  EXPECT_EQ(run("info " + junk).code, 2);
  EXPECT_EQ(run("render " + junk + " --frames 1 --out " + (dir / "a.png").string()).code, 2);
  EXPECT_EQ(run("info " + (dir / "missing.img").string()).code, 2);
}

// Option forms as on every Linux tool, and the errors: one line on stderr, exit code 2.
TEST_F(Cli, OptionFormsAndErrors) {
  // Rows further down open this file by its bare name, which works because the commands run inside
  // the fixture's folder.
  write_image(cl::image::blank(), "-dash.img");
  struct Case {
    const char* args;
    int code;
    const char* out;  // part of stdout ("" for none)
    const char* err;  // part of stderr; "" for an empty stderr
  } cases[] = {
      {"--help", 0, "usage: copperline [COMMAND]", ""},
      {"-h", 0, "render", ""},
      {"--version", 0, "copperline ", ""},
      {"-V", 0, "copperline ", ""},
      {"render -V", 0, "copperline ", ""},
      {"help render", 0, "usage: copperline render", ""},
      {"render --help", 0, "--every K", ""},
      {"help unpack", 0, "usage: copperline unpack", ""},
      {"play --help", 0, "Keys while playing", ""},
      {"help", 0, "commands:", ""},
      {"help nosuch", 2, "", "no command named nosuch"},
      {"help manifest", 0, "\n  screen.mode  (SCR 12)  integer", ""},
      {"help manifest --json", 0, "{\"key\": \"screen.mode\", \"block\": \"SCR\", \"offset\": 12,",
       ""},
      {"--bogus", 2, "", "--bogus"},
      {"render --frames=0 --out x.png", 2, "", "--frames"},
      {"render --frames abc --out x.png", 2, "", "--frames"},
      {"render --out x.png", 2, "", "--frames N is required"},
      {"render --frames 1", 2, "", "--out PATH is required"},
      {"render --frames 3 --benchmark", 0, "ms per frame: median", ""},
      {"render --frames 3 --benchmark --seed 1", 0, "raster bars", ""},
      {"--windowed --fullscreen", 2, "", "--windowed: not with --fullscreen"},
      {"--size 12", 2, "", "WxH"},
      {"--display=0x5", 2, "", "WxH"},
      {"--seed -1", 2, "", "--seed"},
      {"info a b", 2, "", "b: unexpected argument"},
      {"build", 2, "", "MANIFEST is required"},
      {"unpack", 2, "", "--out DIR is required"},
      {"bake x", 2, "", "--out PROGRAM is required"},
      {"bake --editor x.img -o e.html", 2, "", "--editor: takes no IMAGE"},
      {"--every 3", 2, "", "--every"},  // a render option is not a play option
      {"--volume 101", 2, "", "--volume"},
      {"--volume=-1", 2, "", "--volume"},
      {"--filter cubic", 2, "", "--filter"},
      {"--aspect=wide", 2, "", "--aspect"},
      {"--scale 0", 2, "", "--scale"},
      {"--start 5 --start-frame 3", 2, "", "--start: not with --start-frame"},
      {"--start=-1", 2, "", "--start"},
      {"--watch -- -dash.img", 2, "", "--watch needs a manifest"},
      {"render --frames 1 --out x.png nodir.toml", 1, "", "nodir.toml"},
      // Both value forms, -q, and -- before an image whose name starts with a dash.
      {"info -q -- -dash.img", 0, "source: \"-dash.img\"", ""},
      {"info --json -- -dash.img", 0, "\"source\": \"-dash.img\"", ""},
      {"render --frames=2 --out=one.png --seed=7 --display=800x600", 0, "", ""},
      {"render --frames 2 --out two.png --seed 7 --display 800x600", 0, "", ""},
  };
  for (const Case& c : cases) {
    const std::string err = (dir / "err.txt").string();
    // Changing the folder first makes relative outputs such as x.png and one.png land where
    // TearDown removes them.
    Result r =
        run_program("cd '" + dir.string() + "' && " + COPPERLINE_BIN_PATH + " " + c.args, err);
    std::ifstream ef(err);
    const std::string e((std::istreambuf_iterator<char>(ef)), {});
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << e;
    // An empty `out` is found at position 0 of any text, so such a row puts no condition on
    // stdout. An empty `err`, in contrast, demands an empty stderr.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
    if (*c.err) {
      EXPECT_NE(e.find(c.err), std::string::npos) << c.args << "\n" << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << c.args << "\n" << e;
    } else {
      EXPECT_EQ(e, "") << c.args;
    }
  }
  // The last two rows ask for the same render, once with "--frames=2" and once with "--frames 2",
  // so a value lost in either form could show as a different size.
  EXPECT_EQ(fs::file_size(dir / "one.png"), fs::file_size(dir / "two.png"));
}

// Every command that reads an image says so in one line and exits 2 when the
// image cannot be read, before it writes anything.
TEST_F(Cli, UnreadableImageIsExitCode2ForEveryCommand) {
  const std::string d = dir.string();
  std::ofstream(dir / "junk.bin") << "not a demo image at all";
  // In order: no such file, a file without an image, a folder, and empty standard input. The last
  // one brings its own redirection, which is why the image is put at the end of the line.
  const std::string images[] = {d + "/missing.img", d + "/junk.bin", d, "- < /dev/null"};
  // Outputs point into the fixture's folder under three fixed names, so the check after the loops
  // can tell that none was created.
  const std::string commands[] = {"play --mute --no-dialog",
                                  "render --frames 1 --out " + d + "/out.png",
                                  "export -o " + d + "/out.gif --frames 1",
                                  "info",
                                  "unpack -o " + d + "/out",
                                  "bake -o " + d + "/out"};
  for (const std::string& c : commands) {
    for (const std::string& image : images) {
      const std::string err = (dir / "err.txt").string();
      // The dummy drivers let the play command run on a machine without a screen or sound card, so
      // the image is what it fails on.
      const std::string line = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                               std::string(COPPERLINE_BIN_PATH) + " " + c + " " + image;
      const Result r = run_program(line, err);
      const std::string e = slurp(err);
      EXPECT_EQ(r.code, 2) << line << "\n" << e;
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(e.rfind("copperline: ", 0), 0u) << line << "\n" << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << line << "\n" << e;
    }
  }
  for (const char* out : {"out.png", "out.gif", "out"}) EXPECT_FALSE(fs::exists(dir / out)) << out;
}

// The options several commands share are the same option in each: taken with
// both value forms, and refused with the same words.
TEST_F(Cli, SharedOptionsInEveryCommandThatTakesThem) {
  const std::string img = write_image(cl::image::blank()), d = dir.string();
  struct Case {
    std::string command;
    bool seed;  // takes --seed (all of them take --size, --display and -q)
  } cases[] = {
      {"play --mute --no-dialog --frames 2 " + img, true},
      {"render --frames 2 --out " + d + "/a.png " + img, true},
      {"export --frames 2 --force -o " + d + "/a.gif " + img, true},
      {"info " + img, false},
  };
  const std::string env = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ";
  for (const Case& c : cases) {
    const std::string cmd = env + COPPERLINE_BIN_PATH + " " + c.command;
    // A command without --seed gets an empty string here, so its valid runs stay valid.
    const std::string seed = c.seed ? " --seed 7" : "", seed_eq = c.seed ? " --seed=7" : "";
    EXPECT_EQ(run_program(cmd + " --size 320x240 --display 800x600 -q" + seed).code, 0) << cmd;
    // A capital X is accepted between the sides too. This run meets the files of the run before
    // it, hence --force in the export row.
    EXPECT_EQ(run_program(cmd + " --size=320X240 --display=800x600 --quiet" + seed_eq).code, 0)
        << cmd;
    const std::string err = (dir / "err.txt").string();
    // A zero side, a missing height, and text left over after a complete size.
    for (const char* bad : {" --size 0x240", " --display 800", " --size 320x240x1"}) {
      EXPECT_EQ(run_program(cmd + bad, err).code, 2) << cmd << bad;
      EXPECT_NE(slurp(err).find("expected WxH"), std::string::npos) << cmd << bad << slurp(err);
    }
    // Refused in all four rows for one of two reasons: x is not a number, or, for info, the option
    // is not taken at all. Either way the message has to name it.
    EXPECT_EQ(run_program(cmd + " --seed x", err).code, 2) << cmd;
    EXPECT_NE(slurp(err).find("--seed"), std::string::npos) << cmd << slurp(err);
  }
  // The picture of an export may be at most 8192 wide, a screen 16384.
  const std::string err = (dir / "err.txt").string();
  // 9000 lies between the two limits, so export must refuse the width that info accepts below.
  EXPECT_EQ(run("export --frames 1 -o " + d + "/b.gif --size 9000x100 " + img, err).code, 2);
  EXPECT_NE(slurp(err).find("expected WxH, each side 1\u20138192"), std::string::npos)
      << slurp(err);
  EXPECT_EQ(run("info --size 9000x100 " + img).code, 0);
}

TEST_F(Cli, InfoJsonNamesTheRecordFields) {
  cl::image::Image img = cl::image::blank();
  using cl::image::Block;
  img.set_i32(Block::SCR, 12, 1);
  img.set_i32(Block::SCR, 16, 1680);
  img.set_i32(Block::SCR, 20, 1050);
  img.set_i32(Block::SCR, 24, 3);
  img.set_i32(Block::DAT, 36, 9);
  // This is byte 44 of the block. The 12 stored here is looked for below as start_second.
  img.set_i32(Block::RGI, 20 + 8 * 3, 12);
  Result r = run("info --json " + write_image(img));
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"border_height\": 32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"frame_rate_cap\": 60"), std::string::npos);
  EXPECT_NE(r.out.find("\"logo\": 1"), std::string::npos);
  EXPECT_NE(r.out.find("\"start_second\": 12"), std::string::npos);
  EXPECT_NE(r.out.find("\"version\": \"v1.05.311\""), std::string::npos);
  // The plain listing uses the same field names as the JSON, without the quotes.
  Result t = run("info " + write_image(img));
  EXPECT_EQ(t.code, 0);
  EXPECT_NE(t.out.find("border_height: 32"), std::string::npos);
}

TEST_F(Cli, RenderWritesFramesDeterministically) {
  std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();
  ASSERT_EQ(run("render --frames 5 --out " + a).code, 0);
  ASSERT_EQ(run("render --frames 5 --out " + b).code, 0);
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(fa)), {}),
      db((std::istreambuf_iterator<char>(fb)), {});
  // Two empty files would also compare equal, so the size is checked first.
  EXPECT_GT(da.size(), 100u);
  EXPECT_EQ(da, db);
  fs::path frames = dir / "frames";
  // Every third frame of 7 gives 3 and 6, and the last frame is written although 7 is not a
  // multiple of 3. Frame 1 is skipped.
  ASSERT_EQ(run("render --frames 7 --every 3 --out " + frames.string()).code, 0);
  EXPECT_TRUE(fs::exists(frames / "000003.png"));
  EXPECT_TRUE(fs::exists(frames / "000006.png"));
  EXPECT_TRUE(fs::exists(frames / "000007.png"));
  EXPECT_FALSE(fs::exists(frames / "000001.png"));
}

// The names in a folder, sorted.
std::set<std::string> names_in(const fs::path& d) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
  return names;
}

// `--out DIR` writes on worker threads: any thread count gives the same files,
// and the last frame equals the one `--out FILE.png` writes.
TEST_F(Cli, RenderFolderIsTheSameOnAnyThreadCount) {
  const std::string one = (dir / "one").string(), many = (dir / "many").string();
  const std::string last = (dir / "last.png").string();
  ASSERT_EQ(run("render --frames 9 --every 2 --size 320x200 --threads 1 --out " + one).code, 0);
  ASSERT_EQ(run("render --frames 9 --every 2 --size 320x200 --threads 5 --out " + many).code, 0);
  ASSERT_EQ(run("render --frames 9 --size 320x200 --out " + last).code, 0);
  // Multiples of 2 up to 9, plus the final frame 9. Comparing whole sets also catches a stray file
  // left by a worker.
  const std::set<std::string> want = {"000002.png", "000004.png", "000006.png", "000008.png",
                                      "000009.png"};
  EXPECT_EQ(names_in(one), want);
  EXPECT_EQ(names_in(many), want);
  for (const std::string& n : want) EXPECT_EQ(slurp(one + "/" + n), slurp(many + "/" + n)) << n;
  EXPECT_EQ(slurp(many + "/000009.png"), slurp(last));
  // 0 and 17 lie just outside what --threads accepts, and are refused as usage errors.
  EXPECT_EQ(run("render --frames 2 --threads 0 --out " + many).code, 2);
  EXPECT_EQ(run("render --frames 2 --threads 17 --out " + many).code, 2);
}

// A file that cannot be written is named once; the others are written and the
// exit code is 1.
TEST_F(Cli, RenderFolderNamesAFileItCannotWrite) {
  const fs::path out = dir / "frames";
  fs::create_directories(out / "000002.png");  // a folder where a frame goes
  const std::string err = (dir / "err.txt").string();
  EXPECT_EQ(run("render --frames 4 --threads 3 --out " + out.string(), err).code, 1);
  // Comparing the whole text proves that the file is named once and that nothing else is reported,
  // even with three threads at work.
  EXPECT_EQ(slurp(err), "copperline: cannot write " + (out / "000002.png").string() + "\n");
  // The folder standing in for frame 2 is listed as well, so four names mean three written frames.
  EXPECT_EQ(names_in(out),
            (std::set<std::string>{"000001.png", "000002.png", "000003.png", "000004.png"}));
  EXPECT_TRUE(fs::is_directory(out / "000002.png"));
}

// Ctrl-C in the middle of a long `--out DIR` render ends it by the signal and
// leaves whole files only: frames 1..M, each the bytes a full render writes.
TEST_F(Cli, RenderFolderInterruptedLeavesWholeFiles) {
  const fs::path out = dir / "frames";
  // Made before the fork because the parent starts listing it at once, and listing a folder that
  // does not exist throws.
  fs::create_directories(out);
  // popen would hide the process behind a shell; forking gives the player's own id, which the
  // signal and the wait need.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(COPPERLINE_BIN_PATH, COPPERLINE_BIN_PATH, "render", "--frames", "100000", "--size",
          "1280x720", "--threads", "4", "--out", out.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits for 40 files, at most about 10 seconds (2000 times 5 ms). With 100000 frames asked for,
  // the render is still far from done when the signal arrives.
  for (int i = 0; i < 2000 && std::distance(fs::directory_iterator(out), {}) < 40; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGINT);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // The process has to die of SIGINT itself; catching it and exiting with a code would fail here.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
  const std::set<std::string> names = names_in(out);
  ASSERT_FALSE(names.empty());
  // The file count is taken as M and the names 1..M are then demanded. With frames 1, 2 and 4
  // present, M is 3 and the missing 000003.png shows the gap; a leftover temporary file fails in
  // the same way.
  const long long m = static_cast<long long>(names.size());
  std::set<std::string> want;
  char name[32];
  for (long long k = 1; k <= m; ++k) {
    std::snprintf(name, sizeof name, "%06lld.png", k);
    want.insert(name);
  }
  EXPECT_EQ(names, want) << "frames 1.." << m << " and nothing else";
  const std::string full = (dir / "full.png").string();
  ASSERT_EQ(run("render --frames " + std::to_string(m) + " --size 1280x720 --out " + full).code, 0);
  // After the loop `name` still holds the last name printed, that of frame M. It is set because
  // the folder was found not empty above.
  EXPECT_EQ(slurp(out / name), slurp(full));
  for (const std::string& n : names) {
    const std::string png = slurp(out / n);
    // A whole PNG ends with the 12-byte IEND chunk: a zero length, the type and its checksum. The
    // length is passed to the string explicitly because the literal begins with zero bytes, which
    // would otherwise end it at once.
    EXPECT_TRUE(png.size() > 12 &&
                png.compare(png.size() - 12, 12, std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) ==
                    0)
        << n;
  }
}

// A baked program whose trailer is damaged is an error of one line, never the
// built-in demo; the player's own file holds no image a search could find.
TEST_F(Cli, DamagedBakeTrailerIsAnError) {
  const std::string img = write_image(cl::image::blank());
  const std::string baked = (dir / "baked").string(), err = (dir / "err.txt").string();
  ASSERT_EQ(run("bake " + img + " -o " + baked).code, 0);
  ASSERT_EQ(run("info " + baked).code, 0);
  const std::string good = slurp(baked);
  // The file ends with the image followed by a 16-byte trailer, so this is where the image begins.
  const uint64_t at = good.size() - 16 - cl::image::kImageSize;
  const struct {
    const char* what;
    uint64_t offset;
  } cases[] = {{"beyond the end", good.size() + 100},
               {"negative", ~uint64_t(0) - 7},
               {"in the middle of the data", at + 1000},
               {"at the start of the player", 0}};
  for (const auto& c : cases) {
    // Each case starts again from the undamaged bytes, so the damage does not add up.
    std::string bytes = good;
    // Overwrites the first 8 bytes of the trailer with the offset, lowest byte first, and leaves
    // its other 8 bytes as they were.
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 16 + size_t(i)] = char(c.offset >> (8 * i));
    // Rewriting the existing file keeps its permissions, so the baked program can still be
    // started.
    std::ofstream(baked, std::ios::binary | std::ios::trunc) << bytes;
    // The loader of `info PROGRAM`, and the baked program started itself.
    for (const std::string& line :
         {std::string(COPPERLINE_BIN_PATH) + " info " + baked,
          baked + " render --frames 1 --out " + (dir / "x.png").string()}) {
      const Result r = run_program(line, err);
      EXPECT_EQ(r.code, 2) << c.what << ": " << line;
      const std::string e = slurp(err);
      EXPECT_NE(e.find("damaged bake trailer"), std::string::npos) << c.what << ": " << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    }
    EXPECT_FALSE(fs::exists(dir / "x.png")) << c.what;
  }
  // The player's own program file: no image in it.
  EXPECT_EQ(run(std::string("info ") + COPPERLINE_BIN_PATH).code, 2);
}

// What an image or a manifest carries reaches the terminal escaped.
TEST_F(Cli, ImageAndManifestTextIsEscaped) {
  cl::image::Image img = cl::image::blank();
  // Terminal sequences that would set the window title and clear the screen if they were printed
  // raw, with a line break between them.
  const std::string evil = "v\x1b]0;owned\x07\n\x1b[2J";
  // Sizes the image so that the text is the last thing in it, followed by one zero byte that ends
  // it. The copy comes afterwards because resizing may move the buffer.
  img.bytes.resize(img.fin_offset + 8 + evil.size() + 1, 0);
  std::memcpy(img.bytes.data() + img.fin_offset + 8, evil.data(), evil.size());
  img.set_text(cl::image::Block::SCR, 36, 20, "T\x1b[31mred");
  const std::string path = write_image(img), err = (dir / "err.txt").string();
  const Result r = run("info " + path, err);
  ASSERT_EQ(r.code, 0);
  const std::string e = slurp(err);
  for (const std::string& text : {r.out, e})
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // The doubled backslashes stand for the visible form: a backslash and letters where the control
  // byte was.
  EXPECT_NE(r.out.find("\\x1b]0;owned\\x07\\n\\x1b[2J"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("T\\x1b[31mred"), std::string::npos) << r.out;
  // A TOML error that quotes the manifest's bytes.
  std::ofstream(dir / "demo.toml", std::ios::binary) << "[screen]\ntitle = \"a\x1b[2Jb\n";
  // The title has no closing quote, so parsing fails on a line that contains the raw escape byte.
  EXPECT_EQ(
      run("build " + (dir / "demo.toml").string() + " -o " + (dir / "o.img").string(), err).code,
      1);
  const std::string te = slurp(err);
  EXPECT_EQ(te.find('\x1b'), std::string::npos) << te;
  EXPECT_EQ(std::count(te.begin(), te.end(), '\n'), 1) << te;
}

// Outputs that are inputs, and folders that hold files, are refused.
TEST_F(Cli, OutputsNeverOverwriteInputs) {
  const std::string m = (dir / "demo.toml").string(), logo = (dir / "scroll.txt").string();
  std::ofstream(logo, std::ios::binary) << "HELLO FROM THE SCROLLER";
  std::ofstream(m) << "[texts]\nscroller1 = { file = \"scroll.txt\" }\n";
  // A second name for the same file: comparing paths would miss it, so the refusal has to
  // recognise the file itself.
  fs::create_hard_link(logo, dir / "same.txt");
  const std::string before_m = slurp(m), before_logo = slurp(logo);
  // The manifest, the text file it refers to, that file's hard link, and the manifest's path
  // spelled with an extra dot.
  for (const std::string& out :
       {m, logo, (dir / "same.txt").string(), (dir / "." / "demo.toml").string()}) {
    const std::string err = (dir / "err.txt").string();
    EXPECT_EQ(run("build " + m + " -o " + out, err).code, 2) << out;
    EXPECT_NE(slurp(err).find("is the input"), std::string::npos) << slurp(err);
  }
  EXPECT_EQ(slurp(m), before_m);
  EXPECT_EQ(slurp(logo), before_logo);
  const std::string img = (dir / "demo.img").string();
  ASSERT_EQ(run("build " + m + " -o " + img).code, 0);
  EXPECT_EQ(run("bake " + img + " -o " + img).code, 2);
  EXPECT_EQ(run("bake " + img + " -o " + COPPERLINE_BIN_PATH).code, 2);
  // The image still has its full size after being named as its own output.
  EXPECT_EQ(fs::file_size(img), cl::image::kImageSize);

  // unpack: an empty or new folder is fine, one that holds files needs --force.
  const fs::path full = dir / "full";
  fs::create_directories(full);
  std::ofstream(full / "keep.txt") << "mine";
  EXPECT_EQ(run("unpack " + img + " -o " + full.string()).code, 2);
  EXPECT_FALSE(fs::exists(full / "demo.toml"));
  EXPECT_EQ(run("unpack " + img + " -o " + (dir / "new").string()).code, 0);
  EXPECT_EQ(run("unpack " + img + " -o " + full.string() + " --force").code, 0);
  EXPECT_TRUE(fs::exists(full / "demo.toml"));
  // --force adds the unpacked files beside what is there; it does not empty the folder.
  EXPECT_EQ(slurp(full / "keep.txt"), "mine");
}

}  // namespace
