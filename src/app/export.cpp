/*
 * Renders a demo offline and encodes it to a video file, for the command line and for callers of
 * export_video, both through run_export. That function checks the settings, creates a temporary
 * file and runs the shell, which hands each finished picture to an Exporter. The Exporter opens
 * the encoder at the first picture, since size, rate and length are known only then, and writes
 * the video frames that fall on each demo frame with their share of the music. Signal handlers, a
 * cancel flag and a thread-local error pointer are shared state; the temporary file is renamed to
 * its final name only after the writer has finished.
 */
#include "app/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli.h"
#include "app/outputs.h"
#include "app/progress.h"
#include "image/run.h"
#include "music/mixer.h"
#include "music/music.h"
#include "media/encoder.h"
#include "platform/platform.h"
#include "shell/player.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace cl::app {

namespace {

int usage_error(const std::string& msg) { return app::usage_error("export", msg); }

constexpr const char* kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                        "fast",      "medium",    "slow",     "slower",
                                        "veryslow",  "placebo"};

// --crf and --preset against the codec the name chose: "" when they fit.
std::string codec_problem(const plat::VideoSettings& v) {
  // GIF sets neither flag, so quality and preset pass here unchecked and run_export only warns
  // about them.
  const bool h264 = v.format == plat::VideoFormat::MP4 || v.format == plat::VideoFormat::MKV;
  const bool vp9 = v.format == plat::VideoFormat::WebM;
  // A negative crf means none was given. With 60, an .mp4 is refused because the limit is 51,
  // while a .webm passes.
  if (v.crf >= 0 && ((h264 && v.crf > 51) || (vp9 && v.crf > 63)))
    return "--crf " + std::to_string(v.crf) + ": out of range 0\u2013" + (h264 ? "51" : "63") +
           " for " + (h264 ? "H.264" : "VP9");
  const std::string& p = v.preset;
  if (p.empty()) return {};
  if (h264 &&
      std::find(std::begin(kX264Presets), std::end(kX264Presets), p) == std::end(kX264Presets))
    return "--preset " + p +
           ": not an H.264 preset (ultrafast, superfast, veryfast, faster, "
           "fast, medium, slow, slower, veryslow, placebo)";
  const bool named = p == "good" || p == "best" || p == "realtime";
  // Exactly one digit is accepted, so "8" passes while "9", "10" and "08" do not.
  const bool speed = p.size() == 1 && p[0] >= '0' && p[0] <= '8';
  if (vp9 && !named && !speed)
    return "--preset " + p + ": not a VP9 preset (a speed 0 to 8, or good, best, realtime)";
  return {};
}

// Where export_video takes the error line instead of stderr.
thread_local std::string* g_error = nullptr;

// Hands back the code, so callers can report and return in one statement. The message goes
// unescaped into the caller's string; only the stderr path runs it through terminal_safe.
int fail(const std::string& msg, int code = 1) {
  if (g_error)
    *g_error = msg;
  else
    std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(msg).c_str());
  return code;
}

// Nearest integer of a / b for a >= 0, b > 0, halves to even.
int64_t div_round_even(int64_t a, int64_t b) {
  // Halves go to the even neighbour: 5/2 gives q = 2, r = 1, a tie with q even, so 2; 7/2 gives q
  // = 3, a tie with q odd, so 4.
  const int64_t q = a / b, r = a % b;
  if (2 * r > b || (2 * r == b && (q & 1))) return q + 1;
  return q;
}

// One export's settings, filled either by the command-line parser or by export_video. Zero,
// negative or empty values stand for "not given", and Exporter::start replaces them once the demo
// is running.
struct Options {
  std::string image;  // empty: the baked or built-in image
  std::string out;
  int fps = 0;
  std::optional<double> seconds;
  int64_t frames = 0;
  int size_w = 0, size_h = 0;  // the picture size (0: the demo's screen)
  std::string audio = "auto";
  bool force = false;
  plat::VideoSettings video;
  shell::RunOptions run;  // run.platform.quiet: no progress line and no warnings
  ExportHooks hooks;
};

// Interruption: the first Ctrl-C (or SIGTERM) asks the export to stop and finish
// its file; a second one removes the unfinished file and ends the program.
std::atomic<int> g_signals{0};
// A plain array rather than a std::string, because the signal handler reads it and may do nothing
// that allocates or locks. An empty first byte means there is no file to remove.
char g_temp_path[4096];

// The first signal only raises the count, which Exporter::done polls between frames. Later ones
// use just unlink and _exit, which are allowed inside a handler; no destructors run, so the file
// has to be removed here.
void on_signal(int sig) {
  if (g_signals.fetch_add(1) == 0) return;
  if (g_temp_path[0]) ::unlink(g_temp_path);
  ::_exit(128 + sig);
}

// Installs the handlers for the length of one export and puts the previous ones back on every
// return path, so a program that calls export_video gets its own Ctrl-C behaviour back.
struct SignalGuard {
  struct sigaction old_int {
  }, old_term{};
  SignalGuard() {
    // The count outlives an export; without the reset, a signal from an earlier one in the same
    // process would end this one at once.
    g_signals = 0;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    g_temp_path[0] = 0;
  }
};

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames the finished file into place; without `force` never over a file
// that appeared meanwhile.
bool put_in_place(const std::string& from, const std::string& to, bool force, std::string& why) {
  if (!force) {
    // link fails with EEXIST if the name is taken, so testing and claiming the name are one step,
    // which rename cannot offer because it replaces the target.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    if (errno == EEXIST) {
      why = to + " exists (use --force to replace it)";
      return false;
    }
    // Some file systems have no hard links: check, then rename.
    struct stat st {};
    if (::stat(to.c_str(), &st) == 0) {
      why = to + " exists (use --force to replace it)";
      return false;
    }
  }
  // Reached with force, or when link failed for another reason than an existing name. The rename
  // replaces an old file in one step, so readers see either the old video or the complete new one.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    why = "cannot write " + to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

constexpr int kAudioChunk = 4096;
// A GIF without --seconds or --frames holds at most this much of the demo.
constexpr int kGifDefaultSeconds = 10;

// Everything that happens at the frames: set up at the first one, when the
// screen size, the frame-rate cap, the timeline and the music are known.
struct Exporter {
  // Borrowed from run_export, which keeps the options alive for the whole run.
  Options* o = nullptr;
  std::string temp;
  std::unique_ptr<plat::VideoWriter> writer;
  std::unique_ptr<Progress> progress;
  plat::AudioPull pull;
  std::vector<int16_t> audio;
  // The tune is pulled in the chunks `render --audio` pulls it in (4096 frames,
  // the rest at the end): the player library's output may depend on them.
  std::vector<int16_t> fifo;
  // Both count stereo sample pairs, not single int16_t values; the buffers hold two values per
  // pair.
  int64_t audio_total = 0, pulled = 0;
  bool music = false;
  bool failed = false;
  std::string error;
  int cap = 60, fps = 60;
  int64_t total = 0;  // video frames to write
  int64_t next = 0;   // next video frame
  int64_t next_demo_frame = 1;

  // Fixes rate, length and audio, then opens the encoder. It runs once, from the first call of
  // frame; on failure it sets failed and error, and done() then ends the run.
  void start(const plat::Surface& back) {
    cap = cl::run().settings.frame_rate_cap > 0 ? cl::run().settings.frame_rate_cap : 60;
    const bool gif = o->video.format == plat::VideoFormat::GIF;
    // An explicit --fps wins. Otherwise a GIF of a demo capped at 100 gets 50, and other formats
    // get 100.
    fps = o->fps > 0 ? o->fps : gif ? std::min(cap, 50) : cap;
    if (gif && fps > 50 && !o->run.platform.quiet)
      plat::warn("GIF players slow frames shorter than 1/50 s down; --fps 50 keeps the speed");
    if (o->frames > 0) {
      total = o->frames;
    } else if (o->seconds) {
      // Rounded to the nearest frame but never to zero: 0.01 s at 30 fps is 0.3 frames and still
      // gives one.
      total = std::max<int64_t>(1, int64_t(std::nearbyint(*o->seconds * fps)));
    } else {
      const shell::Timeline& t = cl::run().shell->timeline;
      bool cut = false;
      if (t.demo_length > 0) {
        // The restart comes with the tick that makes the second demo length + 1.
        total = default_video_frames(t.demo_length, t.second_length, cap, fps, cut);
      } else {
        total = int64_t(60) * fps;
      }
      // This sits in the branch without --frames or --seconds, so a length the user asked for is
      // never shortened to ten seconds. At 50 fps the limit is 500 frames.
      if (gif && total > int64_t(kGifDefaultSeconds) * fps) {
        // A whole demo as GIF runs to hundreds of megabytes.
        total = int64_t(kGifDefaultSeconds) * fps;
        if (!o->run.platform.quiet)
          std::fprintf(stderr,
                       "copperline: exporting the first %d seconds as GIF (--seconds S or "
                       "--frames N for more)\n",
                       kGifDefaultSeconds);
      } else if (cut) {
        plat::warn(
            "the demo runs longer than an hour; exporting its first hour "
            "(--seconds or --frames for more)");
      }
    }
    constexpr int64_t kMaxFrames = 1000000000;
    if (total > kMaxFrames) {
      plat::warn("video length cut to " + std::to_string(kMaxFrames) + " frames");
      total = kMaxFrames;
    }
    music = music::mix::playing();
    // "silent" forces a track even without music; by default a demo without music gets none. Here
    // the provisional audio setting from run_export is replaced by the real one.
    const bool with_audio = !gif && o->audio != "none" && (music || o->audio == "silent");
    if (music) pull = music::offline_pull();
    plat::VideoSettings vs = o->video;
    vs.src_w = back.w;
    vs.src_h = back.h;
    vs.out_w = o->size_w;
    vs.out_h = o->size_h;
    vs.fps = fps;
    vs.audio = with_audio;
    std::string why;
    writer = plat::VideoWriter::open(temp, vs, why);
    if (!writer) {
      failed = true;
      error = why;
      return;
    }
    // One video frame needs the rounded-down quotient or one pair more: at 44100 Hz and 60 fps
    // that is 735, and the buffer holds 737.
    audio.assign(size_t(plat::kAudioRate / fps + 2) * 2, 0);
    // Equals the end position of the last video frame's audio as computed in frame(), so the pulls
    // add up to exactly what the video uses.
    audio_total = total * plat::kAudioRate / fps;
    fifo.reserve((size_t(kAudioChunk) + audio.size()) * 2);
    progress = std::make_unique<Progress>("export", total, o->run.platform.quiet, true);
  }

  void frame(int64_t k, const plat::Surface& back) {
    if (failed) return;
    if (!writer) {
      start(back);
      if (failed) return;
    }
    // One demo frame can fill several video frames or none. With cap 60 and fps 30, video frames 0
    // and 1 take demo frames 1 and 3, and 2 is passed over. The match is exact, so k must arrive
    // in rising order without gaps, or next would stop advancing.
    while (next < total && demo_frame_for(next, cap, fps) == k) {
      // Both ends are computed from the start of the video, so rounding never accumulates. At
      // 44100 Hz and 24 fps a frame is 1837.5 pairs long, and the counts alternate between 1837
      // and 1838.
      const int64_t a0 = next * plat::kAudioRate / fps, a1 = (next + 1) * plat::kAudioRate / fps;
      const int n = int(a1 - a0);
      take_audio(n);
      if (!writer->add(back, audio.data(), n)) {
        failed = true;
        error = writer->error();
        return;
      }
      ++next;
      progress->update(next);
      if (o->hooks.progress) o->hooks.progress(next, total);
    }
  }

  // Fills the first n pairs of audio for one video frame. The buffer is cleared first, so whatever
  // the music does not cover is silence rather than the previous frame's sound.
  void take_audio(int n) {
    std::fill(audio.begin(), audio.begin() + ptrdiff_t(n) * 2, int16_t(0));
    if (!music || !pull) return;
    // Whole chunks are pulled ahead of need and the surplus waits in fifo for later frames. The
    // last chunk is shortened so that pulled ends at audio_total.
    while (int64_t(fifo.size() / 2) < n && pulled < audio_total) {
      const int chunk = int(std::min<int64_t>(kAudioChunk, audio_total - pulled));
      const size_t at = fifo.size();
      fifo.resize(at + size_t(chunk) * 2, 0);
      pull(fifo.data() + at, chunk);
      pulled += chunk;
    }
    const size_t have = std::min(fifo.size(), size_t(n) * 2);
    std::copy(fifo.begin(), fifo.begin() + ptrdiff_t(have), audio.begin());
    fifo.erase(fifo.begin(), fifo.begin() + ptrdiff_t(have));
  }

  bool cancelled() const { return o->hooks.cancel && o->hooks.cancel->load(); }
  // The shell polls this as its stop condition. It covers an encoder error, the full length, a
  // signal and the caller's cancel flag.
  bool done() const { return failed || next >= total || g_signals.load() > 0 || cancelled(); }
};

// Checks that need no rendering come first, and the image is loaded before the temporary file
// exists, so those early returns have nothing to clean up. Returns 0 on success, 130 for a
// shortened but kept video, and another code on failure.
int run_export(Options& o) {
  if (!plat::video_format_from_name(o.out, o.video.format))
    return usage_error("--out " + o.out +
                       ": cannot tell the kind of video (name it .mp4, .webm, .mkv or .gif)");
  const std::string dir = folder_of(o.out);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("directory " + dir + " does not exist");
  if (::stat(o.out.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(o.out + " is a directory");
    if (!o.force) return fail(o.out + " exists (use --force to replace it)");
  }
  if (std::string why = codec_problem(o.video); !why.empty()) return usage_error(why);
  // Provisional, for the settings check only: whether the demo has music is not known until it
  // runs.
  o.video.audio = o.audio != "none";
  if (std::string why = plat::video_settings_problem(o.video); !why.empty()) return fail(why);
  if (o.video.format == plat::VideoFormat::GIF && !o.run.platform.quiet &&
      (o.video.crf >= 0 || !o.video.preset.empty()))
    std::fprintf(stderr, "copperline: warning: --crf and --preset do not apply to GIF\n");

  image::Image img;
  int code = 0;
  if (!load_image(o.image, img, code)) return code;

  // The file is written under a temporary name beside the output.
  std::string temp = dir + "/." + base_of(o.out) + ".XXXXXX";
  std::vector<char> tmpl(temp.begin(), temp.end());
  tmpl.push_back(0);
  // In the output's own folder, since link and rename work only within one file system. For
  // "out/a.mp4" the name is "out/.a.mp4." plus six characters chosen by mkstemp.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail("cannot write in " + dir + ": " + std::strerror(errno));
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);  // the mode a new file would get, not the private 0600
  ::close(fd);
  temp = tmpl.data();

  SignalGuard signals;
  std::snprintf(g_temp_path, sizeof g_temp_path, "%s", temp.c_str());

  Exporter ex;
  ex.o = &o;
  ex.temp = temp;
  plat::set_offline(o.run.platform);
  o.run.no_dialog = true;
  o.run.run_after_exit = false;
  // Both callbacks refer to ex on this stack frame, which is valid because the run ends before the
  // function returns.
  o.run.on_frame = [&](int64_t k, const plat::Surface& back) { ex.frame(k, back); };
  o.run.stop = [&] { return ex.done(); };
  int rc = shell::run(img, o.run);

  // No writer means the run ended before its first frame; why is then empty and the message
  // becomes "nothing was exported".
  bool ok = rc == 0 && ex.writer && !ex.failed;
  std::string why = ex.error;
  // Finishing also happens after a signal stopped the run early, which is what makes the shortened
  // file playable. After a writer error it is skipped and the first error is kept.
  if (ex.writer && !ex.failed && !ex.writer->finish()) {
    ok = false;
    why = ex.writer->error();
  }
  if (ex.progress) ex.progress->finish();
  // Unlike Ctrl-C, a cancel discards the video: ok becomes false, so the file is unlinked below
  // and never gets its final name.
  if (ex.cancelled()) {
    ok = false;
    why = "cancelled";
  }
  if (ok && !put_in_place(temp, o.out, o.force, why)) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    if (rc != 0) return rc;
    return fail(why.empty() ? "nothing was exported" : "cannot export " + o.out + ": " + why);
  }
  // A signal that arrives after the last frame was written changes nothing, and the export counts
  // as complete.
  if (g_signals.load() > 0 && ex.next < ex.total) {
    std::fprintf(stderr, "copperline: interrupted: %lld of %lld frames written to %s\n",
                 static_cast<long long>(ex.next), static_cast<long long>(ex.total),
                 plat::terminal_safe(o.out).c_str());
    return 130;
  }
  return 0;
}

}  // namespace

// Video frames count from 0, demo frames from 1. With cap 60 and fps 50, video frames 0 to 5 show
// demo frames 1, 2, 3, 5, 6 and 7.
int64_t demo_frame_for(int64_t j, int cap, int fps) { return div_round_even(j * cap, fps) + 1; }

int64_t default_video_frames(int32_t demo_length, int32_t second_length, int cap, int fps,
                             bool& cut) {
  // The restart comes with the tick that makes the second demo length + 1. Both lengths
  // may be up to 2^31 - 1: the product needs more than 64 bits.
  const __int128 per_second = __int128(std::max(second_length, 0)) + 1;
  // For demo_length 3, second_length 59, cap 60 and fps 30: 4 * 60 - 1 = 239 demo frames, and 239
  // * 30 / 60 = 119.5 rounds to the even 120.
  const __int128 demo_frames = (__int128(std::max(demo_length, 0)) + 1) * per_second - 1;
  const __int128 scaled = demo_frames * fps;
  __int128 q = scaled / cap;
  const __int128 r = scaled % cap;
  if (2 * r > cap || (2 * r == cap && (q & 1))) ++q;
  const int64_t hour = int64_t(3600) * fps;
  // Compared while still 128 bits wide; only a value of at most one hour is narrowed to 64 bits.
  cut = q > hour;
  return cut ? hour : std::max<int64_t>(1, int64_t(q));
}

// Runs an export for a caller inside the program, replacing an existing file and printing no
// progress. Failures that do not pass through fail() leave error empty, so a general line is
// filled in; a nonzero result therefore always comes with text.
int export_video(const std::string& image, const std::string& out, const ExportHooks& hooks,
                 std::string& error) {
  Options o;
  o.image = image;
  o.out = out;
  o.force = true;
  o.run.platform.quiet = true;
  o.hooks = hooks;
  error.clear();
  g_error = &error;
  const int rc = run_export(o);
  // The pointer refers to the caller's string and must not outlive this call.
  g_error = nullptr;
  if (rc != 0 && error.empty()) error = "the export failed";
  return rc;
}

std::function<int()> define_export(CLI::App& app) {
  // Shared because the parser writes into these fields after this function has returned. The
  // returned function holds a reference too, so it must be kept until parsing is over.
  auto o = std::make_shared<Options>();
  auto range = [](long long lo, long long hi) { return whole(lo, hi); };
  app.description(
      "Renders the demo without a window (the same frames as 'render') and encodes it.\n"
      "The extension of VIDEO chooses the kind of file: .mp4 H.264 with AAC audio,\n"
      ".webm VP9 with Opus, .mkv H.264 with FLAC (lossless), .gif an animated GIF\n"
      "without audio, each frame with its own palette, of the first 10 seconds unless\n"
      "--seconds or --frames asks for more. The music is the same as 'render --audio'\n"
      "writes, 44.1 kHz stereo (Opus: 48 kHz), in sync with the frames. An existing\n"
      "VIDEO is kept unless --force; the file is written under a temporary name beside\n"
      "it and renamed when done.\n"
      "Ctrl-C stops early and still finishes a playable file.");
  add_image(app, o->image);
  app.add_option("-o,--out", o->out, "the video to write: NAME.mp4, .webm, .mkv or .gif")
      ->required()
      ->type_name("VIDEO");
  app.add_option("--fps", o->fps,
                 "video frames per second; each video frame shows the demo frame nearest to "
                 "its time, so the timeline stays exact (default: every demo frame at the "
                 "demo's frame-rate cap of 60 or 100; GIF: at most 50, as players slow "
                 "shorter GIF frames down)")
      ->check(range(1, 1000))
      ->type_name("N");
  auto* seconds = app.add_option_function<double>(
                         "--seconds", [o](double v) { o->seconds = v; },
                         "length in seconds (default: the demo once, up to its restart; 60 "
                         "seconds when its timeline never restarts; GIF: at most the first 10 "
                         "seconds)")
                      ->check(real(1e-3, 1e7))
                      ->type_name("S");
  auto* frames = app.add_option("--frames", o->frames, "length in video frames")
                     ->check(range(1, 1000000000))
                     ->type_name("N");
  seconds->excludes(frames);
  add_size(app, o->size_w, o->size_h, 8192);
  app.get_option("--size")->description(
      "picture size: whole-number factors of the demo's screen stay sharp pixel "
      "for pixel, other sizes are filtered; aspect kept with black bars");
  add_display(app, o->run.platform);
  add_seed(app, o->run.platform);
  app.get_option("--seed")->description("deterministic random numbers (as in render)");
  app.add_option("--audio", o->audio,
                 "silent: a silent audio track when the demo has no music; none: no audio "
                 "track at all")
      ->check(one_of({"silent", "none"}))
      ->type_name("silent|none");
  // The range depends on the codec, which -o names: checked once both are known.
  const CLI::Validator any = whole(INT32_MIN, INT32_MAX);
  // The integer check runs first, so stoll gets a number it can convert. Negative values are
  // refused here because codec_problem would take them as "not given"; the upper limit waits until
  // the codec is known.
  app.add_option("--crf", o->video.crf,
                 "quality, lower is better: H.264 0-51 (default 18), VP9 0-63 (default 30)")
      ->check(CLI::Validator(
          [any](std::string& v) {
            if (std::string why = any(v); !why.empty()) return why;
            const long long n = std::stoll(v);
            return n < 0 ? v + ": out of range 0\u201351 for H.264, 0\u201363 for VP9"
                         : std::string();
          },
          ""))
      ->type_name("N");
  app.add_option("--preset", o->video.preset,
                 "encoder preset: H.264 ultrafast ... veryslow (default veryfast); VP9 a "
                 "speed 0 (slowest) to 8 (6 to 8 at the realtime deadline), or good, best, "
                 "realtime (default 5)")
      ->type_name("NAME");
  app.add_option("--threads", o->video.threads,
                 "encoder threads, and as many scale and convert the frames (default: all cores)")
      ->check(range(1, 256))
      ->type_name("N");
  app.add_flag("--force", o->force, "replace VIDEO when it exists");
  add_quiet(app, o->run.platform);
  app.get_option("--quiet")->description("no progress line and no warnings");
  return [o] { return run_export(*o); };
}

}  // namespace cl::app
