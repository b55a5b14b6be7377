// A progress line for long commands: on a terminal, "what: done/total, rate,
// time left" rewritten in place a few times a second on stderr; otherwise one
// summary line when the work is finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cl::app {

class Progress {
 public:
  Progress(std::string what, int64_t total, bool quiet);
  void update(int64_t done);
  void finish();

 private:
  void draw(bool final_line);
  std::string what_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  bool quiet_ = false;
  bool tty_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace cl::app
