/*
 * Checks an output path before work begins, and writes numbered PNG frames on worker threads. A
 * slot's index moves from free_ to queue_ and back: add() takes one, fills the slot and queues it,
 * and a worker writes the file and hands it back; m_ guards both lists. The signal state is shared
 * by the writers of the process. finish() must come after the last add(), as no worker is left to
 * take a later frame.
 */
#include "app/outputs.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media/picture.h"

namespace cl::app {

bool check_output_file(const std::string& path, std::string& why) {
  struct stat st {};
  // A path that does not exist yet passes; what matters then is its folder.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    why = "cannot write " + path + ": it is a directory";
    return false;
  }
  const std::string dir = folder_of(path);
  if (::stat(dir.c_str(), &st) != 0) {
    why = "cannot write " + path + ": " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = "cannot write " + path + ": " + dir + " is not a directory";
    return false;
  }
  if (::access(dir.c_str(), W_OK) != 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

constexpr int kMaxWorkers = 16;
// The slots hold at most this many bytes of frames (two slots at the least).
constexpr size_t kSlotBytes = size_t(96) << 20;

// Ctrl-C or SIGTERM while frames are written: no new file is begun, the files
// being written are finished and renamed, then the signal ends the program as
// it would have without the writer.
std::atomic<bool> g_dying{false};
std::atomic<bool> g_busy[kMaxWorkers];
std::atomic<int> g_writers{0};
struct sigaction g_old_int {
}, g_old_term{};

// Runs on a thread that may be in the middle of add(), so it takes no lock and polls the atomics
// every millisecond. The signal is blocked while its handler runs, hence the unblocking before it
// is raised again.
void on_signal(int sig) {
  g_dying = true;
  for (;;) {
    bool any = false;
    for (std::atomic<bool>& b : g_busy) any = any || b.load();
    if (!any) break;
    const struct timespec ms { 0, 1000000 };
    ::nanosleep(&ms, nullptr);
  }
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

}  // namespace

int FrameWriter::default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown; that becomes one worker.
  return int(std::clamp(n, 1u, 8u));
}

FrameWriter::FrameWriter(int threads, size_t frame_bytes) {
  // The upper limit is the size of g_busy, which work() indexes by worker number.
  threads = std::clamp(threads, 1, kMaxWorkers);
  // For 1920 x 1080 frames of 8294400 bytes, 12 fit; with 8 threads the limit of threads + 2 makes
  // that 10.
  const size_t fit = frame_bytes ? kSlotBytes / frame_bytes : size_t(threads) + 2;
  const size_t n = std::clamp(fit, size_t(2), size_t(threads) + 2);
  for (size_t i = 0; i < n; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->frame.px.reserve(frame_bytes / 4);  // copies into it allocate nothing
    free_.push_back(n - 1 - i);
  }
  queue_.reserve(n);
  if (g_writers.fetch_add(1) == 0) {
    // Cleared before the handler is installed, so a signal that arrives right afterwards is not
    // forgotten.
    g_dying = false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &g_old_int);
    ::sigaction(SIGTERM, &sa, &g_old_term);
  }
  // The workers take no signals: the handler waits for them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  // New threads inherit the signal mask of their creator, so the signals are blocked just while
  // the workers start.
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

FrameWriter::~FrameWriter() { finish(); }

void FrameWriter::add(const std::string& dir, int64_t frame, const gfx::Surface& s) {
  std::unique_lock<std::mutex> lock(m_);
  freed_.wait(lock, [&] { return !free_.empty(); });
  const size_t i = free_.back();
  free_.pop_back();
  lock.unlock();
  // The index is in neither list now, so this thread alone uses the slot and can copy without the
  // lock.
  Slot& slot = *slots_[i];
  slot.frame.w = s.w;
  slot.frame.h = s.h;
  slot.frame.keyed = s.keyed;
  slot.frame.has_alpha = s.has_alpha;
  slot.frame.px.assign(s.px.begin(), s.px.end());  // the slot's buffer is reused
  slot.number = frame;
  std::snprintf(slot.path, sizeof slot.path, "%s/%06lld.png", dir.c_str(),
                static_cast<long long>(frame));
  lock.lock();
  queue_.push_back(i);
  lock.unlock();
  wake_.notify_one();
}

// Worker `me` marks its own entry of g_busy while it writes a file.
void FrameWriter::work(int me) {
  std::string temp;
  for (;;) {
    size_t i = 0;
    {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end a worker; the queue is emptied first.
      if (queue_.empty()) return;
      i = queue_.front();
      queue_.erase(queue_.begin());
    }
    Slot& slot = *slots_[i];
    bool ok = false;
    // Set before g_dying is read, while the handler sets g_dying before it reads g_busy. In the
    // other order the handler could miss a file that is just being started.
    g_busy[me] = true;
    if (!g_dying) {
      const std::string path = slot.path;
      const size_t slash = path.rfind('/');
      // "out/000012.png" is written as "out/.000012.png.part", in the same folder so that the
      // rename stays within one file system.
      temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".part";
      ok = plat::write_png(temp, slot.frame) && ::rename(temp.c_str(), path.c_str()) == 0;
      if (!ok) ::unlink(temp.c_str());
    }
    g_busy[me] = false;
    std::lock_guard<std::mutex> lock(m_);
    // Frames skipped because the program is ending are not failures.
    if (!ok && !g_dying) failures_.emplace_back(slot.number, slot.path);
    free_.push_back(i);
    freed_.notify_one();
  }
}

std::vector<std::string> FrameWriter::take_failures() {
  std::vector<std::pair<int64_t, std::string>> f;
  {
    std::lock_guard<std::mutex> lock(m_);
    f.swap(failures_);
  }
  // Workers finish in any order; the pairs sort by frame number first.
  std::sort(f.begin(), f.end());
  std::vector<std::string> paths;
  for (auto& [n, p] : f) paths.push_back(std::move(p));
  return paths;
}

void FrameWriter::finish() {
  // Makes a second call harmless, such as the destructor's after an explicit finish().
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  // The old actions return only after the join, so a signal during the last files still waits for
  // them.
  if (g_writers.fetch_sub(1) == 1) {
    ::sigaction(SIGINT, &g_old_int, nullptr);
    ::sigaction(SIGTERM, &g_old_term, nullptr);
  }
}

}  // namespace cl::app
