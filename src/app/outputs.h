// Checks of the files a command is going to write, made before the work.
#pragma once

#include <string>

namespace cl::app {

// True when `path` can be created or replaced as a file: its folder exists and
// is writable, and the path is not a folder. Otherwise false with one message.
bool check_output_file(const std::string& path, std::string& why);

// The folder of a file's path: "." for a bare name, "/" for a file at the root.
std::string folder_of(const std::string& path);

}  // namespace cl::app

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/gfx.h"

namespace cl::app {

// Writes the frames of `render --out DIR` as PNG files on worker threads, so
// drawing and compressing overlap. A frame is copied into one of a few slots
// (their count is bounded in bytes, never by the number of frames); add()
// waits while every slot is taken. Each file is written under a hidden
// temporary name and renamed into place, and a Ctrl-C (or SIGTERM) lets the
// files being written finish before the program ends: only whole files remain.
class FrameWriter {
 public:
  // `threads` workers (at least one) for frames of `frame_bytes` each.
  FrameWriter(int threads, size_t frame_bytes);
  ~FrameWriter();  // finish()
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues frame `frame` for DIR/NNNNNN.png, `dir` + "/%06lld.png".
  void add(const std::string& dir, int64_t frame, const gfx::Surface& s);
  // The paths of the files that could not be written since the last call,
  // in the order of their frames.
  std::vector<std::string> take_failures();
  // Waits for every queued file and stops the workers.
  void finish();

  int slots() const { return int(slots_.size()); }
  // The worker count of `render` without --threads: the machine's cores, at most 8.
  static int default_threads();

 private:
  struct Slot {
    gfx::Surface frame;
    int64_t number = 0;
    char path[4096] = {};
    bool queued = false;
  };
  void work(int me);

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<size_t> free_, queue_;  // slot indexes
  std::vector<std::pair<int64_t, std::string>> failures_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable wake_, freed_;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace cl::app
