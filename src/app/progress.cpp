#include "app/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace cl::app {

namespace {

std::string clock_text(double seconds) {
  if (!(seconds >= 0) || seconds > 359999) seconds = 359999;
  const long s = long(std::lround(seconds));
  char b[32];
  if (s >= 3600)
    std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
  return b;
}

}  // namespace

Progress::Progress(std::string what, int64_t total, bool quiet)
    : what_(std::move(what)), total_(total), quiet_(quiet), tty_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void Progress::update(int64_t done) {
  done_ = done;
  if (quiet_ || !tty_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < std::chrono::milliseconds(250) && done != total_) return;
  last_draw_ = now;
  draw(false);
}

void Progress::finish() {
  if (finished_) return;
  finished_ = true;
  if (!quiet_) draw(true);
}

void Progress::draw(bool final_line) {
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = secs > 0 ? double(done_) / secs : 0.0;
  char line[256];
  if (final_line) {
    std::snprintf(line, sizeof line, "%s: %lld/%lld frames in %s (%.0f fps)", what_.c_str(),
                  static_cast<long long>(done_), static_cast<long long>(total_),
                  clock_text(secs).c_str(), rate);
  } else {
    const double left = rate > 0 ? double(total_ - done_) / rate : -1;
    std::snprintf(line, sizeof line, "%s: %lld/%lld frames, %.0f fps, %s left", what_.c_str(),
                  static_cast<long long>(done_), static_cast<long long>(total_), rate,
                  left < 0 ? "--:--" : clock_text(left).c_str());
  }
  if (tty_)
    std::fprintf(stderr, "\r\033[K%s%s", line, final_line ? "\n" : "");
  else
    std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

}  // namespace cl::app
