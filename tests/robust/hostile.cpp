/*
 * Builds one small, complete demo image, a stock of broken payloads to put into it, and the means
 * to run the result and judge how it behaved. A test takes a copy of base_image, often cut down by
 * with_only, overwrites a number listed by header_fields or a payload with hostile data, and hands
 * it to play. That function runs the demo under a hang alarm and crash handlers and returns what
 * was written to stderr, which warning_trouble then checks. Around this sit replaced allocation
 * operators whose shared counters give the live and peak heap and can make one chosen allocation
 * fail.
 */
#include "robust/hostile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include <malloc.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>

#include "image/payload.h"
#include "platform/platform.h"
#include "support/run.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// AddressSanitizer brings its own allocator, so this switch also leaves out the counting
// operators, the peak and the forced failure, and changes which death handlers are installed.
#define ROBUST_SANITIZED 1
#endif

// Sanitizer reports go to stdout, so that capturing stderr for the warning
// checks never swallows one; a single allocation above 3 GiB is reported as
// an error instead of being attempted.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=3072:allocator_may_return_null=0";
}
// halt_on_error=1 ends the run at the first undefined behaviour; otherwise most checks would print
// a report and let the test go on.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// The heap in use right now: under AddressSanitizer its allocator says;
// otherwise operator new counts the bytes it holds. Either way a test can see
// memory that grows while the demo plays (growth that leak checks miss,
// because the memory stays reachable).
#ifdef ROBUST_SANITIZED
extern "C" size_t __sanitizer_get_current_allocated_bytes();
namespace {
int64_t heap_now() { return int64_t(__sanitizer_get_current_allocated_bytes()); }
}  // namespace
#else
namespace {
// Counts what malloc_usable_size reports, not the size asked for, so that counted_free can
// subtract the same number without a stored header. Memory that C code takes straight from malloc
// is not in it.
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_peak_bytes{0};
std::atomic<size_t> g_fail_from{0};  // 0: no allocation fails
// How many allocations of the chosen size or larger still pass before one fails.
std::atomic<int64_t> g_fail_skip{0};
int64_t heap_now() { return g_live_bytes.load(); }
// The plain operators pass align 0, which selects malloc. Memory from both branches can be given
// back with std::free, so one counted_free serves all the operators.
void* counted_alloc(size_t n, size_t align) {
  // The order of the tests matters: the skip count goes down only for allocations that are large
  // enough while a failure is armed. With a skip of 2, such allocations see 2, then 1, then 0, and
  // the third one throws.
  if (const size_t from = g_fail_from.load(); from != 0 && n >= from && g_fail_skip-- == 0) {
    // Disarmed before the throw, so that one request gives one failure and the code handling it
    // can allocate again. The zero is also what allocation_failed looks for.
    g_fail_from = 0;
    throw std::bad_alloc();
  }
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
  // become (100 + 63) / 64 * 64 = 128. malloc(0) may return null, which would look like exhausted
  // memory, so one byte is requested instead.
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t now = g_live_bytes += int64_t(malloc_usable_size(p));
  int64_t peak = g_peak_bytes.load();
  // A failed exchange loads the current peak into peak, so the loop ends once this thread has
  // stored its value or another has stored one at least as high.
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  // The size must be read before the block is freed; afterwards the pointer may no longer be used.
  g_live_bytes -= int64_t(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// These replace the operators of the whole program and belong together: a block taken through one
// form and released through an operator that does not count would leave g_live_bytes wrong from
// then on.
void* operator new(size_t n) { return counted_alloc(n, 0); }
void* operator new[](size_t n) { return counted_alloc(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return counted_alloc(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted_alloc(n, size_t(a)); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { counted_free(p); }
#endif

namespace cl::robust {

int64_t live_heap_bytes() { return heap_now(); }

#ifdef ROBUST_SANITIZED
// -1 tells the caller that this build measures no peak.
int64_t peak_heap_bytes() { return -1; }
void reset_peak_heap() {}
// False means that no failure was armed, so a test can tell this build apart and skip its check.
bool fail_one_allocation(size_t, int64_t) { return false; }
bool allocation_failed() { return false; }
#else
int64_t peak_heap_bytes() { return g_peak_bytes.load(); }
// The peak restarts at the present level, not at zero, so the growth of a run is the later peak
// minus the live bytes at this moment.
void reset_peak_heap() { g_peak_bytes = g_live_bytes.load(); }
// The skip count is stored first because a size other than 0 is what arms the failure; the other
// way round, an allocation on another thread could meet the old count.
bool fail_one_allocation(size_t bytes, int64_t skip) {
  g_fail_skip = skip;
  g_fail_from = bytes;
  return true;
}
// Also true while nothing has been armed, so the answer means something only after
// fail_one_allocation has returned true.
bool allocation_failed() { return g_fail_from.load() == 0; }
#endif

// Makes a small file that unpacks to a large picture. Rows are written one at a time from a single
// buffer, so even a huge size needs little memory here.
std::vector<uint8_t> png_1bit(int w, int h) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  // Filter type none is stored as byte 0 before each row, so what deflate sees stays a single run
  // of zeros across row ends.
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w + 7) / 8, 0);  // black: one run of zeros, deflate's best case
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// The name of the case that runs now, for the death and hang reports.
char g_case[512] = "";

// Writes straight to descriptor 1, since the interrupted code may be inside stdio at that moment.
// snprintf returns the length it would have needed, so the count is limited to what the buffer
// holds.
void say_case(const char* why) {
  char buf[700];
  int n = std::snprintf(buf, sizeof buf, "\nrobust: %s in case: %s\n", why, g_case);
  if (n > 0) (void)!::write(1, buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
}

// Without the sanitizer, abort raises SIGABRT and so enters on_fatal as well: a hang then prints
// two lines, the second with the signal's name.
void on_alarm(int) {
  say_case("hang (no return within the guard time)");
  std::abort();
}

#ifndef ROBUST_SANITIZED
void on_fatal(int sig) {
  say_case(strsignal(sig));
  // The default action goes back in before the signal is raised again, so the process still dies
  // of the original signal and whoever started it sees the true cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#else
void on_sanitizer_death() { say_case("sanitizer report"); }
#endif

void install_guards() {
  // play calls this for each case; the flag keeps the handlers from being installed more than
  // once.
  static bool done = false;
  if (done) return;
  done = true;
  std::signal(SIGALRM, on_alarm);
#ifndef ROBUST_SANITIZED
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, on_fatal);
#else
  __sanitizer_set_death_callback(on_sanitizer_death);
#endif
}

// The limit covers a whole run, not one frame. A value of 0, or text that is not a number, gives
// 0, and alarm(0) sets no alarm, which turns the hang guard off.
unsigned hang_seconds() {
  if (const char* e = std::getenv("ROBUST_HANG_SECONDS")) return unsigned(std::atoi(e));
  return 120;
}

// The checksum PNG chunks carry, worked out bit by bit without a table. 0u - (c & 1) is all ones
// when the low bit is set and 0 otherwise, so the polynomial is mixed in only when a one is
// shifted out.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Big-endian, as PNG stores its numbers; le32 serves BMP and ZEVA. Both overwrite in place, so the
// vector must already reach at + 4.
void be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A picture whose every pixel is non-black, so keyed displays show it.
std::vector<uint8_t> pattern_png(int w, int h) {
  plat::Surface s(w, h);
  // x % 200 and y % 200 keep two of the channels between 40 and 239, and the third stays at 200.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.row(y)[x] = plat::pack_rgb(40 + x % 200, 40 + y % 200, 200);
  std::vector<uint8_t> out;
  plat::encode_png(s, out);
  return out;
}

void put_bytes(image::Image& im, Block b, uint32_t off, const std::vector<uint8_t>& v) {
  im.put(b, off, v.data(), v.size());
}

// A cube. Points and Surfaces are one less than the number of lines that follow: 8 Data lines give
// 7 and 6 Poly lines give 5. The corner numbers in the Poly lines count from 0.
const char* kVectorText =
    "FX   = Vector\r\nColors = 2\r\nPoints = 7\r\nSurfaces = 5\r\n"
    "Color 1, 255, 80, 0\r\nColor 2, 0, 120, 255\r\n"
    "Data -40, -40, -40\r\nData 40, -40, -40\r\nData 40, 40, -40\r\nData -40, 40, -40\r\n"
    "Data -40, -40, 40\r\nData 40, -40, 40\r\nData 40, 40, 40\r\nData -40, 40, 40\r\n"
    "Poly 0, 1, 2, 3, 1, 255, 0\r\nPoly 4, 5, 6, 7, 2, 255, 0\r\nPoly 0, 1, 5, 4, 1, 200, 0\r\n"
    "Poly 2, 3, 7, 6, 2, 200, 0\r\nPoly 0, 3, 7, 4, 1, 128, 0\r\nPoly 1, 2, 6, 5, 2, 128, 0\r\n"
    "AnimZ 2, 30, 4, 0, 0\r\nAnimX 5, 10, 3, 100, 1\r\nAnimY 6, 10, 5, 400, 2\r\n";

const char* kBobText =
    "FX   = 3DBobs\r\nData 0, -60, 0, 0, 64, 0\r\nData 0, 60, 0, 1, 64, 128\r\n"
    "Data 60, 0, 0, 2, 48, 0\r\nData -60, 0, 30, 7, 32, 60\r\n"
    "AnimY 1, 40, 6, 500, 1\r\nAnimX 0, 20, 4, 100, 2\r\nAnimZ 3, 30, 2, 10, 0\r\n";

// Fills the image block by block at fixed offsets. The int and float words written here must agree
// with header_fields, and the switches with readers_of, or tests would damage the wrong places.
image::Image make_base() {
  image::Image im = image::blank();
  // Sixteen switches, one word each from offset 8 to 68, all turned on; the music one may be
  // turned off again further down.
  for (uint32_t off = 8; off <= 68; off += 4) im.set_i32(Block::DAT, off, 1);

  im.set_i32(Block::SCR, 12, 0);
  im.set_i32(Block::SCR, 16, 640);
  im.set_i32(Block::SCR, 20, 480);
  im.set_i32(Block::SCR, 24, 10);
  im.set_i32(Block::SCR, 28, 27);
  im.set_i32(Block::SCR, 32, 0x302010);
  im.set_text(Block::SCR, 36, 20, "robust");

  im.set_i32(Block::STA, 8, 60);
  im.set_i32(Block::STA, 12, 3);
  im.set_i32(Block::STA, 16, 2);
  im.set_f32(Block::STA, 20, 2.0f);
  for (uint32_t off : {24u, 28u, 32u, 36u}) im.set_i32(Block::STA, off, 1);
  put_bytes(im, Block::STA, 40, pattern_png(8, 8));

  im.set_i32(Block::RAS, 8, 0x00FF00);

  const int32_t cop[] = {5, 2, 20, 0x0000FF, 0x4080C0, 0,  1,  2, 3,  4,  0, 0,
                         1, 2, -1, 1,        3,        -1, 20, 2, -1, 24, 3, -1};
  for (int i = 0; i < 24; ++i) im.set_i32(Block::COP, 8 + 4 * uint32_t(i), cop[i]);
  // Offset 28 is a float in the middle of the integers: the 0 at index 5 of cop only holds its
  // place (8 + 4 * 5 = 28) and is overwritten here.
  im.set_f32(Block::COP, 28, 1.5f);

  // A timeline second per frame; the demo restarts after 2 seconds (within the
  // first frames of every run); the logo, scroller 1 and the bouncing bobs are
  // started and stopped on the way.
  im.set_i32(Block::RGI, 8, 2);
  im.set_i32(Block::RGI, 12, 0);
  im.set_i32(Block::RGI, 16, 1);
  // Each entry is a pair of words, start then stop. Entry 3 lands at 44 and 48, and entry 13 at
  // 124 and 128, the last offsets header_fields lists for this block.
  auto entry = [&](int i, int32_t start, int32_t stop) {
    im.set_i32(Block::RGI, 20 + 8 * uint32_t(i), start);
    im.set_i32(Block::RGI, 24 + 8 * uint32_t(i), stop);
  };
  entry(3, 1, 2);
  entry(8, 2, 0);
  entry(13, 1, 2);

  // The smallest module of the test data, when there is one.
  std::vector<uint8_t> music;
  std::error_code ec;
  // With the error code passed in, a missing directory gives an empty loop instead of an
  // exception. The path is relative, so the working directory decides whether music is found.
  for (auto& e : std::filesystem::directory_iterator("../shared/testdata/music", ec)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    if (ext != ".mod" && ext != ".it" && ext != ".s3m" && ext != ".xm") continue;
    if (e.file_size() > 524288) continue;
    if (music.empty() || e.file_size() < music.size()) music = read_file(e.path());
  }
  im.set_i32(Block::MUS, 8, 0);
  im.set_i32(Block::MUS, 12, int32_t(music.size()));
  if (music.empty()) im.set_i32(Block::DAT, 32, 0);  // no test data: no music
  put_bytes(im, Block::MUS, 16, music);

  put_bytes(im, Block::F08, 8, pattern_png(320, 16));
  put_bytes(im, Block::F16, 8, pattern_png(320, 64));
  put_bytes(im, Block::F32, 8, pattern_png(320, 192));

  // Nine integers fill offsets 8 to 40, and the picture follows directly at 44.
  const int32_t lg0[] = {3, -1, -1, 1, 8, 255, 0, 2, 0};
  for (int i = 0; i < 9; ++i) im.set_i32(Block::LG0, 8 + 4 * uint32_t(i), lg0[i]);
  put_bytes(im, Block::LG0, 44, pattern_png(96, 40));

  put_bytes(im, Block::BAK, 8, pattern_png(200, 100));

  // Four text areas of 5120 bytes each, so every start is the one before plus 5120.
  im.set_text(Block::TXT, 8, 5120, "TOP LINE OF THE DEMO");
  im.set_text(Block::TXT, 5128, 5120, "SCROLLER ONE SAYS HELLO TO EVERYONE      ");
  im.set_text(Block::TXT, 10248, 5120, "SCROLLER TWO IS BIGGER      ");
  im.set_text(Block::TXT, 15368, 5120, "BOTTOM LINE");

  const int32_t nfo[] = {320, 60, 1, 1, 3, 3, 2, 2};
  for (int i = 0; i < 8; ++i) im.set_i32(Block::NFO, 8 + 4 * uint32_t(i), nfo[i]);
  im.set_text(Block::NFO, 40, 10240,
              "PAGE ONE\r\nSECOND LINE\r\nTHIRD\r\nFOURTH\r\nPAGE TWO\r\nMORE\r\n\x01");

  im.set_text(Block::T3D, 8, 12, "torus");
  im.set_i32(Block::T3D, 20, 60);
  im.set_i32(Block::T3D, 24, 40);
  im.set_i32(Block::T3D, 28, 1);
  const float t3d[] = {1.0f, 1.5f, 1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 5; ++i) im.set_f32(Block::T3D, 32 + 4 * uint32_t(i), t3d[i]);

  // Both blocks share one layout up to the text: three integers, six floats from 20 to 40, the
  // text length at 44 and the text at 48. O3D has pictures after it.
  for (Block b : {Block::VEC, Block::O3D}) {
    im.set_i32(b, 8, 0);
    im.set_i32(b, 12, 0);
    im.set_i32(b, 16, b == Block::VEC ? 400 : 0);
    const float sp[] = {0.02f, 0.03f, 0.01f, 1.0f, 2.0f, 1.5f};
    for (int i = 0; i < 6; ++i) im.set_f32(b, 20 + 4 * uint32_t(i), sp[i]);
    const char* t = b == Block::VEC ? kVectorText : kBobText;
    im.set_i32(b, 44, int32_t(std::strlen(t)));
    im.set_text(b, 48, 10240, t);
  }
  // The first picture starts where the text area ends, at 48 + 10240 = 10288, and each has 10240
  // bytes to itself. The sizes go from 16 to 44 pixels square, so mixed-up pictures would show.
  for (int k = 0; k < 8; ++k)
    put_bytes(im, Block::O3D, 10288 + 10240 * uint32_t(k), pattern_png(16 + 4 * k, 16 + 4 * k));

  im.set_i32(Block::FBB, 8, 12);
  im.set_i32(Block::FBB, 12, 50);
  im.set_i32(Block::FBB, 16, 80);
  im.set_i32(Block::FBB, 20, 1);
  put_bytes(im, Block::FBB, 24, pattern_png(32, 32));
  return im;
}

}  // namespace

// Written bit by bit as the unpacker reads: tag words are reserved in the
// output at the moment their first bit is needed.
std::vector<uint8_t> one_match_stream(uint64_t len, uint64_t offset) {
  std::vector<uint8_t> out = {0};
  size_t tag_at = 0;
  int bits_left = 0;
  uint16_t tag = 0;
  // Runs after each bit, so a last tag word that is only partly used is already in the output when
  // the function returns.
  auto flush = [&] {
    out[tag_at] = uint8_t(tag);
    out[tag_at + 1] = uint8_t(tag >> 8);
  };
  auto bit = [&](int b) {
    if (bits_left == 0) {
      tag_at = out.size();
      out.push_back(0);
      out.push_back(0);
      tag = 0;
      bits_left = 16;
    }
    --bits_left;
    // Bits fill the word from the top down, while the word itself is stored low byte first.
    if (b) tag |= uint16_t(1u << bits_left);
    flush();
  };
  // The top one bit is implied and not written. Each lower bit is followed by 1 if more come and 0
  // if it was the last: 5 is binary 101 and becomes 0 1, then 1 0.
  auto gamma = [&](uint64_t v) {  // v >= 2
    int top = 63;
    while (!((v >> top) & 1)) --top;
    for (int i = top - 1; i >= 0; --i) {
      bit(int((v >> i) & 1));
      bit(i > 0 ? 1 : 0);
    }
  };
  bit(1);
  gamma(len - 2);
  // The distance is split into a high part, coded as gamma plus 2, and a raw low byte. For offset
  // 5000, 4999 = 19 * 256 + 135, so gamma writes 21 and the byte is 135.
  const uint64_t h = (offset - 1) >> 8;
  gamma(h + 2);
  out.push_back(uint8_t((offset - 1) & 255));
  return out;
}

// Built on the first call and then shared, so tests must change a copy, as with_only does.
const image::Image& base_image() {
  static const image::Image im = make_base();
  return im;
}

// The switches im came with do not matter: all sixteen are cleared in the copy and only the listed
// ones are set. An empty list leaves everything off.
image::Image with_only(const image::Image& im, std::initializer_list<uint32_t> dat_offsets) {
  image::Image out = im;
  for (uint32_t off = 8; off <= 68; off += 4) out.set_i32(Block::DAT, off, 0);
  for (uint32_t off : dat_offsets) out.set_i32(Block::DAT, off, 1);
  return out;
}

// Gives the DAT offsets of the switches to turn on so that damage in block b is actually met.
std::vector<uint32_t> readers_of(Block b) {
  switch (b) {
    case Block::STA: return {8};
    case Block::RAS: return {20, 24};
    case Block::COP: return {12, 16, 20, 24, 28, 44, 48};
    case Block::MUS:
    case Block::DLL: return {32};
    case Block::F08:
    case Block::NFO: return {56};
    case Block::F16: return {12, 48};
    case Block::F32: return {16, 44};
    case Block::LG0: return {36};
    case Block::BAK: return {40};
    case Block::TXT: return {12, 16, 44, 48};
    case Block::T3D: return {60};
    case Block::VEC: return {64};
    case Block::FBB: return {68};
    case Block::O3D: return {52};
    // Blocks not tied to particular effects, such as SCR and RGI, get all sixteen switches.
    default: {
      std::vector<uint32_t> all;
      for (uint32_t off = 8; off <= 68; off += 4) all.push_back(off);
      return all;
    }
  }
}

// Lists the numeric words of a block, with both ends of each range included and true marking a
// float. The ranges leave out texts and pictures: T3D starts at 20, after its name, and MUS stops
// at 12, before the module. Blocks that hold only such data give an empty list.
std::vector<Field> header_fields(Block b) {
  std::vector<Field> f;
  auto ints = [&](uint32_t from, uint32_t to) {
    for (uint32_t o = from; o <= to; o += 4) f.push_back({b, o, false});
  };
  auto floats = [&](uint32_t from, uint32_t to) {
    for (uint32_t o = from; o <= to; o += 4) f.push_back({b, o, true});
  };
  switch (b) {
    case Block::DAT: ints(8, 68); break;
    case Block::SCR: ints(8, 32); break;
    case Block::STA:
      ints(8, 16);
      floats(20, 20);
      ints(24, 36);
      break;
    case Block::RAS: ints(8, 8); break;
    case Block::COP:
      ints(8, 24);
      floats(28, 28);
      ints(32, 100);
      break;
    case Block::RGI: ints(8, 128); break;
    case Block::MUS: ints(8, 12); break;
    case Block::LG0: ints(8, 40); break;
    case Block::NFO: ints(8, 36); break;
    case Block::T3D:
      ints(20, 28);
      floats(32, 48);
      break;
    case Block::VEC:
    case Block::O3D:
      ints(8, 16);
      floats(20, 40);
      ints(44, 44);
      break;
    case Block::FBB: ints(8, 20); break;
    default: break;
  }
  return f;
}

const std::vector<float>& hostile_floats() {
  // 1e30 is finite, yet it is far beyond the range of int, and its square passes the float limit
  // of about 3.4e38 and becomes infinite.
  static const std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       1e30f,
                                       -1e30f,
                                       -1.0f,
                                       0.0f};
  return v;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and a
// failing case can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

std::vector<uint8_t> png_of(int w, int h, uint32_t colour) {
  plat::Surface s(w, h, 0xFF000000u | colour);
  std::vector<uint8_t> out;
  plat::encode_png(s, out);
  return out;
}

// Only the header lies; the pixel data stays that of a 4 x 4 picture.
std::vector<uint8_t> png_claiming(int64_t w, int64_t h) {
  std::vector<uint8_t> p = png_of(4, 4, 0x808080);
  // Signature (8), IHDR length (4) and type (4), then width and height.
  be32(p, 16, uint32_t(w));
  be32(p, 20, uint32_t(h));
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
  // stored right after them at 29. Without a new one a decoder could reject the file for its
  // checksum and not get as far as the size.
  be32(p, 29, crc32(p.data() + 12, 17));
  return p;
}

// The header is the four letters and the unpacked size, 8 bytes together. The size is written as
// given, without a look at the stream, so the two can disagree on purpose.
std::vector<uint8_t> zeva(uint32_t unpacked, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> v(8 + stream.size());
  std::memcpy(v.data(), "ZEVA", 4);
  le32(v, 4, unpacked);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!stream.empty()) std::memcpy(v.data() + 8, stream.data(), stream.size());
  return v;
}

const std::vector<Garbage>& picture_garbage() {
  static const std::vector<Garbage> all = make_picture_garbage();
  return all;
}

// Builds the whole list anew on each call, including pictures of many megapixels; picture_garbage
// keeps one copy for repeated use.
std::vector<Garbage> make_picture_garbage() {
  std::vector<Garbage> g;
  const std::vector<uint8_t> good = pattern_png(64, 64);
  // Takes its vector by value, so good stays whole for the later entries. The minimum keeps resize
  // from padding a short input with zeros.
  auto cut = [](std::vector<uint8_t> v, size_t n) {
    v.resize(std::min(n, v.size()));
    return v;
  };
  g.push_back({"random bytes", random_bytes(4096, 1)});
  g.push_back({"png signature then random", [&] {
                 auto v = random_bytes(4096, 2);
                 std::copy(good.begin(), good.begin() + 8, v.begin());
                 return v;
               }()});
  g.push_back({"png truncated in the data", cut(good, good.size() / 2)});
  // 33 bytes are the signature (8) and the complete IHDR chunk: length 4, type 4, data 13 and
  // checksum 4.
  g.push_back({"png signature and header only", cut(good, 33)});
  g.push_back({"png claims 100000 x 100000", png_claiming(100000, 100000)});
  g.push_back({"png claims 8192 x 8192", png_claiming(8192, 8192), true});
  g.push_back({"png claims 0 x 0", png_claiming(0, 0)});
  g.push_back({"png claims 2^31-1 x 1", png_claiming(INT32_MAX, 1)});
  g.push_back({"png claims 0xFFFFFFFF x 0xFFFFFFFF", png_claiming(0xFFFFFFFFll, 0xFFFFFFFFll)});
  g.push_back({"png with a damaged data crc", [&] {
                 auto v = good;
                 // IEND takes the last 12 bytes and the checksum of a data chunk right before it
                 // the 4 ahead of those, so this byte lies in the data that checksum covers.
                 v[v.size() - 20] ^= 0x55;
                 return v;
               }()});
  g.push_back({"png 1 x 16384 (legal, thin)", png_of(1, 16384, 0xC0C0C0)});
  g.push_back({"png 4096 x 1 (legal, wide)", png_of(4096, 1, 0xC0C0C0)});
  g.push_back({"png 1 x 1", png_of(1, 1, 0xFFFFFF)});
  // 54 bytes of headers (14 + 40) and 64 zero bytes of pixels, whatever size is claimed. Even 16 x
  // 16 at 24 bits would need 48 * 16 = 768 bytes, so the data runs short there too.
  auto bmp = [](int32_t w, int32_t h, uint16_t bpp, uint32_t data_off) {
    std::vector<uint8_t> b(54 + 64, 0);
    b[0] = 'B';
    b[1] = 'M';
    le32(b, 2, uint32_t(b.size()));
    le32(b, 10, data_off);
    le32(b, 14, 40);
    le32(b, 18, uint32_t(w));
    le32(b, 22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bpp);
    return b;
  };
  g.push_back({"bmp claims 100000 x 100000", bmp(100000, 100000, 32, 54)});
  g.push_back({"bmp claims 8192 x 8192", bmp(8192, 8192, 32, 54), true});
  // A negative height means rows stored from the top down, and INT32_MIN has no positive
  // counterpart in 32 bits.
  g.push_back({"bmp height INT32_MIN", bmp(16, INT32_MIN, 24, 54)});
  g.push_back({"bmp data offset past the end", bmp(16, 16, 24, 0x7FFFFFF0)});
  g.push_back({"bmp header only", cut(bmp(16, 16, 24, 54), 20)});
  // BITFIELDS pictures (compression 3) with odd masks: all bits, none, one, the top bit.
  auto bitfields = [&](uint16_t bpp, uint32_t m, int32_t w, int32_t h, size_t data) {
    auto b = bmp(w, h, bpp, 70);
    // Pixels start at 70, after a 14-byte and a 56-byte header, the second of which holds the four
    // masks from 54 on. The vector grows first so that the size written next is the final one.
    b.resize(70 + data, 0x5A);
    le32(b, 2, uint32_t(b.size()));
    le32(b, 14, 56);
    le32(b, 30, 3);
    // The colour masks are m shifted by 0, 1 and 2, and the fourth is its complement. For
    // 0x80000000 the shifts push the bit out, leaving two colour masks of zero and 0x7FFFFFFF as
    // the fourth.
    for (int c = 0; c < 4; ++c) le32(b, 54 + 4 * size_t(c), c == 3 ? ~m : m << c);
    return b;
  };
  g.push_back({"bmp bitfields, all-ones masks", bitfields(32, 0xFFFFFFFFu, 8, 8, 256)});
  g.push_back({"bmp bitfields, masks of the top bit", bitfields(32, 0x80000000u, 8, -8, 256)});
  // A row of 9 pixels at 16 bits is 18 bytes, padded to 20, so this one has all the data it needs
  // and only the masks are odd.
  g.push_back({"bmp bitfields 16-bit, one-bit masks", bitfields(16, 1, 9, 9, 9 * 20)});
  g.push_back({"bmp bitfields, data too short", bitfields(32, 0x00FF00FFu, 1000, 1000, 64)});
  g.push_back({"bmp bitfields, zero masks", bitfields(16, 0, 4, INT32_MIN, 64)});
  g.push_back({"ZEVA unpacked size 0xFFFFFFFF", zeva(0xFFFFFFFFu, random_bytes(64, 3))});
  g.push_back({"ZEVA unpacked size 64 MiB, random stream", zeva(64u << 20, random_bytes(512, 4))});
  // With offset 1 the match repeats the single literal, so it makes 1 + (64 MiB - 1) bytes,
  // exactly the size claimed. The stream for that is 10 bytes: the literal, four tag words and the
  // low offset byte.
  g.push_back({"ZEVA unpacked size 64 MiB, one long match",
               zeva(64u << 20, one_match_stream((64u << 20) - 1, 1)), true});
  // Only one byte has been unpacked when the match asks for data 5000 bytes back.
  g.push_back({"ZEVA match reaching before the start", zeva(100, one_match_stream(99, 5000))});
  g.push_back({"ZEVA match running past the size", zeva(100, one_match_stream(1000, 1))});
  g.push_back({"ZEVA stream shorter than its size", zeva(1000, {0x41})});
  g.push_back({"ZEVA header only", {'Z', 'E', 'V', 'A'}});
  g.push_back({"ZEVA packed png, stream damaged", [&] {
                 auto v = image::pack_payload(good.data(), good.size());
                 // Starting at 12 leaves the tag and the size intact, so the damage is met while
                 // unpacking and not at the header.
                 for (size_t i = 12; i < v.size(); i += 7) v[i] ^= 0xA5;
                 return v;
               }()});
  g.push_back({"ZEVA packed random bytes", [] {
                 auto r = random_bytes(3000, 5);
                 return image::pack_payload(r.data(), r.size());
               }()});
  g.push_back({"ZEVA packed, cut by the end of the area", [] {
                 auto r = random_bytes(600000, 6);
                 return image::pack_payload(r.data(), r.size());
               }()});
  g.push_back({"ZEVA inside ZEVA", [] {
                 // The outer packing is sound, and what comes out of it is again a ZEVA header,
                 // this time with a claim of almost 4 GiB.
                 auto inner = zeva(0xFFFFFFF0u, random_bytes(32, 7));
                 return image::pack_payload(inner.data(), inner.size());
               }()});
  g.push_back({"all 0xFF filling the area", std::vector<uint8_t>(600000, 0xFF)});
  g.push_back(
      {"png 4096 x 4096 of one colour (legal, 64 MiB)", png_of(4096, 4096, 0x40A0E0), true});
  return g;
}

// Without the test data both loops find nothing and the list comes back empty.
std::vector<Garbage> suite_pictures() {
  std::vector<Garbage> g;
  std::error_code ec;
  for (const char* dir : {"../shared/testdata/pngsuite", "../shared/testdata/bmpsuite/b"}) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      // The PNG suite's broken files start with 'x'; every file of the BMP suite's b is broken.
      if (std::string(dir).ends_with("pngsuite") && n[0] != 'x') continue;
      files.push_back(e.path());
    }
    // Directory order is unspecified; sorting gives the cases the same order on each machine.
    std::sort(files.begin(), files.end());
    for (auto& p : files) g.push_back({p.filename().string(), read_file(p)});
  }
  return g;
}

// Runs one case from start to end and returns the text it wrote to stderr. The result is also
// empty when capturing is turned off or the memory stream could not be opened.
std::string play(const image::Image& img, const std::string& name, int frames, bool audio,
                 const std::function<void(int64_t)>& each_frame) {
  // Must come before the alarm is set: SIGALRM without a handler would end the process without
  // naming the case.
  install_guards();
  // The name is copied into a static buffer because the signal handlers can reach nothing local;
  // longer names are cut at 511 characters.
  std::snprintf(g_case, sizeof g_case, "%s", name.c_str());
  if (std::getenv("ROBUST_TRACE"))
    std::printf("robust: case %s\n", name.c_str()), std::fflush(stdout);
  if (const char* f = std::getenv("ROBUST_FRAMES")) frames = std::atoi(f);  // longer runs by hand
  shell::RunOptions o = test::headless_options(frames);
  o.platform.quiet = false;
  o.platform.mute = true;
  o.platform.display_w = 640;  // the effects centre on the display: keep it the screen
  o.platform.display_h = 480;
  // The process id keeps test processes running side by side from writing the same file.
  if (audio)
    o.audio_wav = ::testing::TempDir() + "robust_music_" + std::to_string(::getpid()) + ".wav";
  // ROBUST_SLOW_MS=N (by hand, in a release build): report the cases whose
  // slowest frame took longer than N ms, to hunt for work without a budget.
  const char* slow = std::getenv("ROBUST_SLOW_MS");
  auto last = std::chrono::steady_clock::now();
  double worst = 0;
  o.on_frame = [&](int64_t f, const plat::Surface&) {
    if (slow) {
      const auto now = std::chrono::steady_clock::now();
      // Early frames only set last, so the start-up time before them is not taken for a slow
      // frame.
      if (f > 1)
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
      // Taken before each_frame runs, so the time of that callback counts towards the next frame.
      last = now;
    }
    if (each_frame) each_frame(f);
  };
  // Warnings are written through the C stream stderr: while the case runs it
  // points at a memory stream, so that sanitizer reports and crashes (written
  // straight to descriptor 2) still reach the terminal. ROBUST_NOCAPTURE
  // leaves stderr alone.
  const bool capture = std::getenv("ROBUST_NOCAPTURE") == nullptr;
  char* buf = nullptr;
  size_t len = 0;
  FILE* saved = stderr;
  FILE* mem = capture ? open_memstream(&buf, &len) : nullptr;
  if (mem) stderr = mem;
  alarm(hang_seconds());
  shell::run(img, o);
  alarm(0);
  if (slow && worst > std::atof(slow))
    std::printf("robust: slow frame %.1f ms in case: %s\n", worst, name.c_str());
  std::string out;
  if (mem) {
    // stderr goes back before the stream is closed, so nothing can write to a closed one. The
    // buffer and its length are valid only after fclose, and the buffer is then ours to free.
    stderr = saved;
    std::fclose(mem);
    out.assign(buf, len);
    std::free(buf);
  }
  return out;
}

// Returns an empty string when all is well, otherwise one line for each complaint. An empty line
// in the output also counts as trouble, as it lacks the prefix.
std::string warning_trouble(const std::string& err) {
  std::istringstream in(err);
  std::string line, bad;
  std::map<std::string, int> seen;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    if (!line.starts_with("copperline: warning: ") || line.size() > 300)
      bad += "  not a one-line warning: \"" + line.substr(0, 200) + "\"\n";
    // Two equal lines are allowed. Comparing with == 3 reports a repeated line once, even if it
    // comes a hundred times.
    if (++seen[line] == 3) bad += "  repeated: \"" + line.substr(0, 200) + "\"\n";
  }
  if (lines > 40) bad += "  " + std::to_string(lines) + " lines of warnings for one run\n";
  return bad;
}

// Both variables are matched as plain parts of the name, and skipping wins. With ROBUST_ONLY=png
// and ROBUST_SKIP=claims, "png 1 x 1" runs and "png claims 0 x 0" does not.
bool selected(const std::string& name) {
  const char* only = std::getenv("ROBUST_ONLY");
  const char* skip = std::getenv("ROBUST_SKIP");
  return (!only || name.find(only) != std::string::npos) &&
         (!skip || name.find(skip) == std::string::npos);
}

}  // namespace cl::robust
