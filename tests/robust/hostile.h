// Building blocks of the robustness runs: a demo image with every effect on
// and sane content in every area, hostile values and hostile area contents,
// and a guarded headless run that names the case it is in when it dies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/layout.h"

namespace cl::robust {

using image::Block;

// The image every case starts from: all sixteen switches on, every area filled
// with content that plays (fonts, pictures, texts, object texts, a timeline
// that starts and stops effects and restarts within a few frames).
const image::Image& base_image();

// The image with only the effects whose switches (DAT offsets) are listed on.
// Sweeps of one effect's block run with only that effect, so that each run is
// cheap and a warning or a fault points at the effect.
image::Image with_only(const image::Image& im, std::initializer_list<uint32_t> dat_offsets);
// The DAT switch offsets of the effects that read block `b` (all for DAT, SCR, RGI).
std::vector<uint32_t> readers_of(Block b);

// One header field: block, block offset, float or integer.
struct Field {
  Block block;
  uint32_t off;
  bool is_float;
};
// Every header field of `b` that the player reads (DAT .. 3DO).
std::vector<Field> header_fields(Block b);

inline const std::vector<int32_t>& hostile_ints() {
  static const std::vector<int32_t> v = {INT32_MIN, -1, 0, 1, 99, 100, 1000000, INT32_MAX};
  return v;
}
const std::vector<float>& hostile_floats();

// Byte strings for areas.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> png_of(int w, int h, uint32_t colour);  // a valid PNG
// A valid PNG whose header then claims w x h (CRC fixed, so it reaches the decoder).
std::vector<uint8_t> png_claiming(int64_t w, int64_t h);
// "ZEVA" + size + the given stream bytes.
std::vector<uint8_t> zeva(uint32_t unpacked, const std::vector<uint8_t>& stream);

// Named area contents that every picture area is tried with.
struct Garbage {
  std::string name;
  std::vector<uint8_t> bytes;
  bool heavy = false;  // costs a large allocation and time: tried in a few areas only
};
// Made once (some are costly to make).
const std::vector<Garbage>& picture_garbage();
std::vector<Garbage> make_picture_garbage();
// The broken files of the PNG and BMP suites in ../shared/testdata (empty when absent).
std::vector<Garbage> suite_pictures();
// A one-match LZ stream: byte 0, then `len` bytes copied from `offset` back.
std::vector<uint8_t> one_match_stream(uint64_t len, uint64_t offset);

// Runs `img` headless for `frames` frames with warnings captured. A case that
// runs longer than the hang guard allows aborts the program with its name.
// Returns the captured warnings (stderr). `audio`: also render the music of
// those frames (as the render command does), so that the tune is decoded.
// `each_frame`, when given, is called after every frame.
std::string play(const image::Image& img, const std::string& name, int frames = 4,
                 bool audio = false, const std::function<void(int64_t)>& each_frame = {});

// Lines of `err` that break the warning rules: a line that is not a single
// "copperline: warning:" line, the same warning three times or more (a warning
// per frame or per cycle), or more than 40 lines.
std::string warning_trouble(const std::string& err);

// Heap bytes in use right now (counted by the test program, or by the sanitizer).
int64_t live_heap_bytes();
// The most heap in use since reset_peak_heap() (-1 under the sanitizer, which
// keeps no such count).
int64_t peak_heap_bytes();
void reset_peak_heap();
// Makes operator new throw std::bad_alloc once: for the request of `bytes` or
// more that comes after `skip` such requests (bytes 0: none fails). False
// where the test program cannot (under the sanitizer).
bool fail_one_allocation(size_t bytes, int64_t skip);
// True once the failure asked for has happened.
bool allocation_failed();
// A valid 1-bit grey PNG of w x h black pixels, as small as deflate makes it.
std::vector<uint8_t> png_1bit(int w, int h);

// Cases named in ROBUST_ONLY (a substring) run alone; cases named in
// ROBUST_SKIP are passed over (both for hunting by hand).
bool selected(const std::string& name);

}  // namespace cl::robust
