// A progress line for long commands: on stderr, only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace cl::app {

class Progress {
 public:
  // `what` names the work ("render"), `total` the number of steps (frames).
  // Nothing is printed when `quiet` or when stderr is not a terminal.
  // `summary`: finish() leaves one line with the count, time and rate (also
  // when stderr is not a terminal, unless `quiet`).
  Progress(std::string what, int64_t total, bool quiet, bool summary = false);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` steps are finished; draws the line at once, then at most four times a second.
  void update(int64_t done);
  // Clears the line (or replaces it by the summary). Called once; later calls do nothing.
  void finish();

  // The text of the line after `done` of `total` steps in `seconds`.
  static std::string line(const std::string& what, int64_t done, int64_t total, double seconds);

 private:
  std::string what_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  bool active_ = false;  // drawing to a terminal
  bool summary_ = false;
  bool quiet_ = false;
  bool shown_ = false;  // a line is on the terminal
  bool finished_ = false;
  uint64_t start_ns_ = 0;
  uint64_t last_ns_ = 0;
};

}  // namespace cl::app
