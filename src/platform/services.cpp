// Platform services: start-up and shutdown of the layer, warnings, replays
// on the virtual clock, the seeded random generator, the program's own path
// and a private temporary directory. (The clock and the after-exit start are
// the back end's: backend.cpp, spawn.cpp.)
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/backend.h"
#include "platform/internal.h"
#include "gfx/sprite_state.h"
#include "platform/platform.h"

namespace cl::plat {

namespace {

// Holds the platform layer's process-wide state behind free functions and adds stateless text
// converters. init stores the options, chooses the back end and decides whether the random
// generator starts from a fixed seed; calling it again runs shutdown first. Replays borrow the
// generator and the back end's virtual clock by copying both into and out of a mark. Warnings go
// to an installed sink or, unless quiet, through terminal_safe to stderr. The content budget and
// the sink may be used from several threads, so they rely on atomics, a per-thread scope and a
// mutex.
bool g_inited = false;
Options g_opt;

// --- Random: PCG32 (O'Neill), small, fast and the same on every machine. ---
struct Pcg32 {
  uint64_t state = 0;
  uint64_t inc = 1;
  void seed(uint32_t s) {
    state = 0;
    // The low bit is forced on because the generator reaches its full period only with an odd
    // increment.
    inc = (uint64_t(0xDA3E39CBu) << 1) | 1u;
    next();
    state += 0x853C49E6748FEA9Bull ^ uint64_t(s);
    next();
  }
  uint32_t next() {
    uint64_t old = state;
    state = old * 6364136223846793005ull + inc;
    uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    // The top five bits of the old state choose a rotation of 0 to 31. At 0 the left shift below
    // is masked from 32 to 0, since shifting a 32-bit value by 32 is undefined.
    uint32_t rot = uint32_t(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
};

Pcg32 g_rng;
// While false, the first random_int call seeds from the clock.
bool g_rng_seeded = false;

// --- Private temporary directory. A plain buffer, so that the exit handler
// can still read it after static destructors have run. ---
char g_temp_dir[PATH_MAX] = {0};
// Outlives shutdown, so a directory made after a later init does not register the handler twice.
bool g_atexit_registered = false;

// Errors are dropped, as nobody could act on them at exit. Clearing the buffer turns a repeated
// call into a no-op and lets private_temp_dir make a new directory.
void remove_temp_dir() {
  if (g_temp_dir[0] == 0) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(g_temp_dir), ec);
  g_temp_dir[0] = 0;
}

void remove_temp_dir_at_exit() { remove_temp_dir(); }

}  // namespace

void init(const Options& opt) {
  if (g_inited) shutdown();
  g_opt = opt;
  g_inited = true;
  detail::choose_backend(opt);
  g_rng_seeded = false;
  if (opt.has_seed) {
    g_rng.seed(opt.seed);
    g_rng_seeded = true;
  }
  detail::input_reset();
  detail::gfx_reset();
  gfx::fast_paths(!opt.plain_paths);
}

// The options, warning sink, program directory and content counters are left as they are.
void shutdown() {
  detail::movies_close_all();
  audio_close();
  detail::display_reset();
  detail::input_reset();
  remove_temp_dir();
  detail::gfx_reset();
  g_inited = false;
}

const Options& options() { return g_opt; }

// --- The content budget. Atomic: the music thread may hold payloads too. ---
namespace {
std::atomic<uint64_t> g_content_used{0};
std::atomic<uint64_t> g_content_budget{kContentBudget};
}  // namespace

namespace {
thread_local ContentScope* t_scope = nullptr;  // this thread's own budget, if any
}  // namespace

// Scopes nest by remembering the outer one, so they must end in reverse order on the thread that
// made them.
ContentScope::ContentScope() : outer_(t_scope) { t_scope = this; }
ContentScope::~ContentScope() { t_scope = outer_; }

bool content_take(uint64_t bytes) {
  const uint64_t budget = g_content_budget.load();
  if (ContentScope* sc = t_scope) {
    // Testing bytes against the budget first keeps the subtraction from wrapping. With a budget of
    // 100 and 90 used, a request for 20 fails because 90 > 80. A scope has its own count but the
    // same limit.
    if (bytes > budget || sc->used > budget - bytes) return false;
    sc->used += bytes;
    return true;
  }
  uint64_t used = g_content_used.load();
  // A failed exchange reloads `used`, so the limit is checked again against what other threads
  // have taken meanwhile.
  do {
    if (bytes > budget || used > budget - bytes) return false;
  } while (!g_content_used.compare_exchange_weak(used, used + bytes));
  return true;
}

// Credits whichever counter is current, so it must run under the same scope as the matching
// content_take. Giving back too much stops at 0 instead of wrapping.
void content_give(uint64_t bytes) {
  if (ContentScope* sc = t_scope) {
    sc->used = sc->used >= bytes ? sc->used - bytes : 0;
    return;
  }
  uint64_t used = g_content_used.load();
  while (!g_content_used.compare_exchange_weak(used, used >= bytes ? used - bytes : 0)) {
  }
}

uint64_t content_in_use() { return t_scope ? t_scope->used : g_content_used.load(); }
uint64_t content_budget() { return g_content_budget.load(); }

std::string content_budget_text() {
  const uint64_t b = g_content_budget.load();
  // 67108864 gives "64 MiB"; 1000000 is no whole number of MiB and gives "1000000 bytes".
  return b % (1u << 20) == 0 ? std::to_string(b >> 20) + " MiB" : std::to_string(b) + " bytes";
}

namespace {
std::mutex g_sink_mutex;
WarningSink g_sink;  // empty: the stderr line
}  // namespace

// Hands back the previous sink, so a caller can put it back later.
WarningSink set_warning_sink(WarningSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  std::swap(g_sink, sink);
  return sink;
}

void warn(const std::string& text) { warn("", "", text); }

void warn(const std::string& block, const std::string& field, const std::string& text) {
  WarningSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // Copied so that the call happens outside the lock: a sink may itself warn or replace the sink
    // without deadlock.
    sink = g_sink;
  }
  if (sink) {
    sink(Warning{block, field, text});
    return;
  }
  if (g_opt.quiet) return;
  std::string line = "copperline: warning: " + terminal_safe(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

namespace {
// The real run's virtual clock, kept while a replay borrows it.
uint64_t g_saved_ms = 0, g_saved_num = 0;
int g_saved_cap = 60;
}  // namespace

ReplayMark replay_mark() {
  ReplayMark m;
  detail::backend().virtual_clock_get(m.clock_ms, m.clock_num, m.clock_cap);
  m.rng_state = g_rng.state;
  m.rng_inc = g_rng.inc;
  m.rng_seeded = g_rng_seeded;
  return m;
}

void replay_begin(const ReplayMark& m) {
  // Only the first begin saves the real clock; a second one during a replay would otherwise
  // overwrite it with replay time.
  if (!detail::backend().replay_active())
    detail::backend().virtual_clock_get(g_saved_ms, g_saved_num, g_saved_cap);
  detail::backend().virtual_clock_set(m.clock_ms, m.clock_num, m.clock_cap);
  g_rng.state = m.rng_state;
  g_rng.inc = m.rng_inc;
  g_rng_seeded = m.rng_seeded;
  // A back end always on the virtual clock ignores this: its clock simply goes on from the mark.
  detail::backend().set_replay_active(true);
}

void replay_end() {
  if (!detail::backend().replay_active()) return;
  detail::backend().set_replay_active(false);
  detail::backend().virtual_clock_set(g_saved_ms, g_saved_num, g_saved_cap);
}

void seed_random(uint32_t seed) {
  // A seed given in the options wins over later ones, keeping such runs repeatable.
  if (g_opt.has_seed) return;
  g_rng.seed(seed);
  g_rng_seeded = true;
}

// Returns 0 to n, both included.
int random_int(int n) {
  if (n <= 0) return 0;
  if (!g_rng_seeded) {
    g_rng.seed(millis());
    g_rng_seeded = true;
  }
  // Unbiased: reject the few values of the top partial range.
  const uint32_t range = uint32_t(n) + 1u;
  // This is 2^32 mod range. For n = 5 the range is 6 and the threshold 4: draws 0 to 3 are
  // rejected, leaving 4294967292 values, an exact multiple of 6.
  const uint32_t threshold = uint32_t(-range) % range;
  while (true) {
    uint32_t r = g_rng.next();
    if (r >= threshold) return int(r % range);
  }
}

// Creates the directory on first use and returns the same one until remove_temp_dir; empty on
// failure.
std::string private_temp_dir() {
  if (g_temp_dir[0] != 0) return std::string(g_temp_dir) + "/";
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
    struct stat st {};
    if (stat(t, &st) == 0 && S_ISDIR(st.st_mode)) base = t;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string templ = base + "/copperline-XXXXXX";
  if (templ.size() >= sizeof g_temp_dir) {
    warn("temporary directory path too long");
    return {};
  }
  std::memcpy(g_temp_dir, templ.c_str(), templ.size() + 1);
  // mkdtemp fills in the X's in place. On failure the buffer must be emptied, or the next call
  // would take the template for a real directory.
  if (!mkdtemp(g_temp_dir)) {
    warn("cannot create a temporary directory in " + base + ": " + std::strerror(errno));
    g_temp_dir[0] = 0;
    return {};
  }
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(remove_temp_dir_at_exit);
  }
  return std::string(g_temp_dir) + "/";
}

namespace {

// Code points of bytes 0x80..0x9F in the Windows ANSI code page (1252); its
// five unassigned bytes become U+FFFD. Bytes 0xA0..0xFF are Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

uint32_t cp1252_code_point(unsigned char c) {
  return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
}

namespace {
std::string g_program_dir;
}

void set_program_dir(const std::string& dir) { g_program_dir = dir; }
const std::string& program_dir() { return g_program_dir; }

// On failure `bad` receives the code point, or 0x110000 for an undecodable byte, and `out` keeps
// the part converted so far.
bool utf8_to_cp1252(std::string_view s, std::string& out, uint32_t& bad) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = uint8_t(s[i]);
    uint32_t cp = 0x110000;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = (b & 0x1Fu) << 6 | (uint8_t(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = (b & 0x0Fu) << 12 | (uint8_t(s[i + 1]) & 0x3Fu) << 6 | (uint8_t(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
      cp = (b & 0x07u) << 18 | (uint8_t(s[i + 1]) & 0x3Fu) << 12 |
           (uint8_t(s[i + 2]) & 0x3Fu) << 6 | (uint8_t(s[i + 3]) & 0x3Fu);
      len = 4;
    }
    int byte = cp <= 0xFF ? int(cp) : -1;  // (U+FFFD stands for the unassigned bytes)
    // The table holds U+FFFD as a filler, so -2 skips the search that would otherwise match byte
    // 0x81.
    if (cp == 0xFFFD) byte = -2;
    // For example, E2 82 AC decodes to U+20AC, found at index 0, giving byte 0x80.
    for (int h = 0x80; byte == -1 && h < 0xA0; ++h)
      if (kCp1252High[h - 0x80] == cp) byte = h;
    if (byte < 0) {
      bad = cp;
      return false;
    }
    out += char(byte);
    i += len;
  }
  return true;
}

// Three bytes are enough, as no table entry exceeds 0xFFFF: 0xE9 becomes C3 A9 and 0x80 becomes E2
// 82 AC.
std::string cp1252_to_utf8(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (unsigned char c : s) {
    const uint32_t cp = cp1252_code_point(c);
    if (cp < 0x80) {
      o += char(cp);
    } else if (cp < 0x800) {
      o += char(0xC0 | (cp >> 6));
      o += char(0x80 | (cp & 0x3F));
    } else {
      o += char(0xE0 | (cp >> 12));
      o += char(0x80 | ((cp >> 6) & 0x3F));
      o += char(0x80 | (cp & 0x3F));
    }
  }
  return o;
}

std::string json_quote(std::string_view s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", unsigned(cp1252_code_point(c)));
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

}  // namespace cl::plat

namespace cl::plat {

std::string terminal_safe(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  auto hex = [&](unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    o += b;
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n')
        o += "\\n";
      else if (c == '\r')
        o += "\\r";
      else if (c == '\t')
        o += "\\t";
      else if (c < 0x20 || c == 0x7F)
        hex(c);
      else
        o += char(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence: its length, the code point, and whether it is well formed.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    uint32_t cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
    bool ok = len != 0 && c <= 0xF4 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3Fu);
    }
    // Smallest code point for each length, which rejects overlong forms: C0 80 decodes to 0, below
    // 0x80. The range 0x80 to 0x9F is refused as well, because terminals may obey those as control
    // codes.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
         !(cp >= 0x80 && cp <= 0x9F);
    if (!ok) {
      hex(c);
      // Steps one byte only, so valid text after a broken sequence survives: E2 82 41 gives
      // \xe2\x82A.
      ++i;
      continue;
    }
    o.append(s.substr(i, len));
    i += len;
  }
  return o;
}

}  // namespace cl::plat
