// The demo image: twenty blocks of fixed slot size, each opened by an eight-byte
// tag "ZEVA" + kind + NUL. Field positions are block offsets counted from the
// first byte of the block's tag. What every field and area holds: image/fields.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cl::image {

enum class Block : int {
  DAT,
  SCR,
  STA,
  RAS,
  COP,
  RGI,
  MUS,
  F08,
  F16,
  F32,
  LG0,
  BAK,
  TXT,
  NFO,
  T3D,
  VEC,
  FBB,
  O3D,  // "3DO"
  DLL,
  FIN,
  Count
};
inline constexpr int kBlockCount = int(Block::Count);

struct BlockInfo {
  const char* kind;  // three characters
  uint32_t slot;     // slot size in bytes (FIN: 18, tag + version)
};
inline constexpr std::array<BlockInfo, kBlockCount> kBlocks = {{
    {"DAT", 72},     {"SCR", 56},     {"STA", 10280}, {"RAS", 12},     {"COP", 104},
    {"RGI", 132},    {"MUS", 524304}, {"F08", 10248}, {"F16", 262152}, {"F32", 262152},
    {"LG0", 524332}, {"BAK", 262152}, {"TXT", 20520}, {"NFO", 10280},  {"T3D", 52},
    {"VEC", 10288},  {"FBB", 10264},  {"3DO", 92208}, {"DLL", 161288}, {"FIN", 18},
}};

inline constexpr uint32_t kSlotsSize = 2160896;          // DAT tag to the end of the DLL slot
inline constexpr uint32_t kFinOffset = 2161920;          // where images we write put the FIN tag
inline constexpr uint32_t kImageSize = kFinOffset + 18;  // 2161938
inline constexpr const char* kVersion = "v1.05.311";

// Offset of each block's tag from the DAT tag (FIN: kFinOffset).
uint32_t block_start(Block b);
const char* block_kind(Block b);

// A demo image held in memory. `bytes` starts at the DAT tag.
struct Image {
  std::vector<uint8_t> bytes;
  uint32_t fin_offset = kFinOffset;  // where the FIN tag was found
  size_t found_at = 0;               // position of the DAT tag in the file it came from
  std::string version;               // version text of the FIN block
  std::string source;                // file path, or "built-in"

  // Raw access; every read stays inside the image (out of range reads give 0).
  const uint8_t* block(Block b) const;  // address of the tag
  uint32_t block_size(Block b) const;   // slot size
  int32_t i32(Block b, uint32_t off) const;
  float f32(Block b, uint32_t off) const;
  void set_i32(Block b, uint32_t off, int32_t v);  // the setup dialog writes SCR 12..20
  // Text area at `off` of `area_size` bytes: bytes up to the first NUL, never past the area.
  std::string text(Block b, uint32_t off, uint32_t area_size) const;
  const uint8_t* area(Block b, uint32_t off) const;
  uint8_t* area_mut(Block b, uint32_t off);  // tools and tests fill areas in place
  // Copies bytes into the block at `off`, cut at the end of the slot.
  void put(Block b, uint32_t off, const void* data, size_t n);
  void set_f32(Block b, uint32_t off, float v);
  void set_text(Block b, uint32_t off, uint32_t area_size, std::string_view t);
};

// Finds an image in any file that carries one (a plain image, or an executable
// that holds one). Checks every block's tag at its slot position; accepts FIN
// at either kSlotsSize or kFinOffset. Returns false with a reason when the
// bytes hold no image. A version other than kVersion is accepted (the caller warns).
bool locate(const std::vector<uint8_t>& file, Image& out, std::string& why);
// Reads a file and locates its image. A file that ends in a bake trailer
// (u64 LE offset of the image, then the 8 bytes "CLBAKED\0") holds its image
// exactly at that offset; a trailer pointing anywhere else is an error.
// "-" reads standard input. On failure `why` is one whole message that names
// the file and gives the reason (the system's, where it has one).
bool load_file(const std::string& path, Image& out, std::string& why);
inline constexpr char kBakeMagic[8] = {'C', 'L', 'B', 'A', 'K', 'E', 'D', 0};
// True when the file ends in a bake trailer (damaged or not).
bool has_baked_image(const std::string& path);

// A blank image of the layout with every tag and the version in place and all
// fields zero (used by tests and the authoring tools).
Image blank();

// The built-in default image compiled into the program.
Image builtin();

}  // namespace cl::image
