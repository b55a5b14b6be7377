/*
 * Keeps a one-row progress display on stderr by overwriting the same terminal row. update() stores
 * the count and redraws the text from line(); finish() erases the row and may print a summary,
 * timed from construction.
 */
#include "app/progress.h"

#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace cl::app {

namespace {

constexpr uint64_t kRedrawNs = 250000000ull;

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// "1:05" or "1:02:05".
std::string clock_text(double seconds) {
  // Rounding before the split carries over: 59.6 gives "1:00", not "0:60".
  const int64_t s = int64_t(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d", s / 3600, int(s / 60 % 60),
                  int(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%d:%02d", int(s / 60), int(s % 60));
  return buf;
}

}  // namespace

Progress::Progress(std::string what, int64_t total, bool quiet, bool summary)
    : what_(std::move(what)),
      total_(total),
      active_(!quiet && ::isatty(2) == 1),
      summary_(summary),
      quiet_(quiet) {
  start_ns_ = last_ns_ = now_ns();
}

Progress::~Progress() { finish(); }

std::string Progress::line(const std::string& what, int64_t done, int64_t total, double seconds) {
  char buf[160];
  const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
  int n = std::snprintf(buf, sizeof buf, "%s: %" PRId64 "/%" PRId64 " frames, %.0f fps",
                        what.c_str(), done, total, rate);
  std::string s(buf, size_t(n > 0 ? n : 0));
  // 50 of 200 frames in 10 s is 5 fps, so 150 / 5 gives "0:30 left". A zero rate must not reach
  // the division.
  if (rate > 0.0 && total > done) s += ", " + clock_text(double(total - done) / rate) + " left";
  return s;
}

void Progress::update(int64_t done) {
  // Stored even when nothing is drawn, because the summary in finish() reads it.
  done_ = done;
  if (!active_ || finished_) return;
  const uint64_t t = now_ns();
  // Without the shown_ test the first draw would wait too, as last_ns_ starts at construction
  // time.
  if (shown_ && t - last_ns_ < kRedrawNs) return;
  last_ns_ = t;
  const std::string s = line(what_, done, total_, double(t - start_ns_) / 1e9);
  std::fprintf(stderr, "\r%s\033[K", s.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (finished_) return;
  finished_ = true;
  // active_ already implies not quiet; off a terminal, only a requested summary gets past here.
  if (!active_ && (!summary_ || quiet_)) return;
  if (shown_) std::fputs("\r\033[K", stderr);
  if (summary_) {
    const double secs = double(now_ns() - start_ns_) / 1e9;
    std::fprintf(stderr, "%s: %" PRId64 " frames in %.1f s (%.0f fps)\n", what_.c_str(), done_,
                 secs, secs > 0.0 ? double(done_) / secs : 0.0);
  }
  std::fflush(stderr);
}

}  // namespace cl::app
