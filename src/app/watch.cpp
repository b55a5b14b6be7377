#include "app/watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "author/author.h"
#include "fx/core/core.h"
#include "platform/platform.h"

namespace cl::app {

namespace fs = std::filesystem;

bool is_manifest(const std::string& path) { return fs::path(path).extension() == ".toml"; }

bool build_in_memory(const std::string& manifest, image::Image& img, std::string& error,
                     std::vector<std::string>* inputs) {
  // The build's own decoding checks count against a budget of their own: the
  // pictures of a demo playing meanwhile (--watch) are not the build's.
  plat::ContentScope own_budget;
  std::vector<uint8_t> bytes;
  author::BuildOptions opt;
  opt.inputs = inputs;
  if (!author::build_image(manifest, bytes, error, opt)) return false;
  std::string why;
  if (!image::locate(bytes, img, why)) {
    error = manifest + ": " + why;
    return false;
  }
  img.source = manifest;
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Watches the folders of the manifest and of the files it names (editors
// often write a new file and rename it over the old one, which a watch on the
// file itself would miss) and reports changes of those files only.
class Watcher {
 public:
  // Non-blocking, so changed() can empty the queue during playback without waiting for an event.
  Watcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // `all`: any change in those folders counts (while a build error stands:
  // the file to fix may be one the failed build did not get to read).
  void watch(const std::string& manifest, const std::vector<std::string>& inputs,
             bool all = false) {
    if (fd_ < 0) return;
    all_ = all;
    for (int wd : wds_) inotify_rm_watch(fd_, wd);
    wds_.clear();
    names_.clear();
    std::set<std::string> dirs;
    auto add = [&](const std::string& f) {
      std::error_code ec;
      fs::path p = fs::absolute(f, ec);
      if (ec) return;
      names_.insert(p.lexically_normal().string());
      dirs.insert(p.parent_path().lexically_normal().string());
    };
    add(manifest);
    for (const std::string& f : inputs) add(f);
    for (const std::string& d : dirs) {
      const int wd = inotify_add_watch(
          fd_, d.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY);
      if (wd >= 0) {
        wds_.push_back(wd);
        dir_of_[wd] = d;
      }
    }
  }

  // True once a change has settled (no further event for a short while).
  bool changed() {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        auto d = dir_of_.find(e->wd);
        if (d == dir_of_.end() || e->len == 0) continue;
        const std::string name = (fs::path(d->second) / e->name).lexically_normal().string();
        if (all_ || names_.count(name)) {
          pending_ = true;
          last_ = Clock::now();
        }
      }
    }
    if (pending_ && Clock::now() - last_ > std::chrono::milliseconds(150)) {
      pending_ = false;
      return true;
    }
    return false;
  }

 private:
  int fd_;
  std::vector<int> wds_;
  std::map<int, std::string> dir_of_;
  std::set<std::string> names_;
  bool pending_ = false;
  bool all_ = false;
  Clock::time_point last_{};
};

}  // namespace

int play_watched(const std::string& manifest, shell::RunOptions run) {
  image::Image img;
  std::string error;
  std::vector<std::string> inputs;
  Watcher watcher;
  const auto user_pass = run.on_pass;
  if (!build_in_memory(manifest, img, error, &inputs)) {
    std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(error).c_str());
    if (!watcher.ok()) return 1;
    // Nothing to play yet: wait for a change that fixes the build.
    std::fprintf(stderr, "copperline: waiting for a change to fix the build (Ctrl-C ends)\n");
    watcher.watch(manifest, inputs, true);
    while (true) {
      if (user_pass && !user_pass(0, true)) return 1;
      if (watcher.changed()) {
        inputs.clear();
        if (build_in_memory(manifest, img, error, &inputs)) break;
        std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(error).c_str());
        watcher.watch(manifest, inputs, true);
      }
      ::usleep(20000);
    }
    std::fprintf(stderr, "copperline: built %s\n", manifest.c_str());
  }
  if (!watcher.ok()) plat::warn("cannot watch files for changes; playing without --watch");
  watcher.watch(manifest, inputs);
  std::string dir = fx::directory_of(manifest);

  std::string shown_error;  // the last build error, on screen until a build succeeds
  bool rebuilt = false;
  image::Image next;
  run.overlay = [&] { return shown_error.empty() ? std::string() : "build error: " + shown_error; };
  run.on_pass = [&](int64_t frame, bool paused) {
    if (watcher.changed()) {
      std::vector<std::string> now_inputs;
      std::string why;
      if (build_in_memory(manifest, next, why, &now_inputs)) {
        if (!shown_error.empty())
          std::fprintf(stderr, "copperline: rebuilt %s\n", manifest.c_str());
        shown_error.clear();
        inputs = now_inputs;
        rebuilt = true;
        return false;
      }
      shown_error = why;
      std::fprintf(stderr, "copperline: %s\n", plat::terminal_safe(why).c_str());
      watcher.watch(manifest, now_inputs.empty() ? inputs : now_inputs, true);
    }
    return user_pass ? user_pass(frame, paused) : true;
  };
  // A rebuilt demo is shown in the window the last one played in.
  run.hands_over = [&] {
    if (rebuilt) plat::keep_screen_for_next_run();
    return rebuilt;
  };
  while (true) {
    plat::set_program_dir(dir.empty() ? "./" : dir);
    int64_t reached = 0;
    run.frame_reached = &reached;
    rebuilt = false;
    const int rc = shell::run(img, run);
    if (!rebuilt) return rc;
    // The new image plays on from the frame the old one had reached.
    img = std::move(next);
    watcher.watch(manifest, inputs);
    run.start_frame = reached;
    run.start_seconds = -1;
    run.no_dialog = true;
  }
}

}  // namespace cl::app
