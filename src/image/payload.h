// Packed payloads: "ZEVA" + unpacked size (u32 LE) + LZ stream, and the
// unpacker. Content buffers live in an arena freed all at once at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cl::image {

inline constexpr uint32_t kMaxUnpacked = 64u * 1024 * 1024;

// Unpacks `n` bytes from the stream [src, src + src_size) into dst (capacity n).
// Returns the number of bytes written (== n), or -1 when the stream is damaged:
// it runs out, a back-reference reaches before the start, a match runs past n,
// or a gamma number does not end within 32 bits. Bytes after the last one
// needed are never read.
int64_t unpack(const uint8_t* src, size_t src_size, uint8_t* dst, uint32_t n);

// The most bytes a stream of `stream_size` bytes can unpack to (a sound upper
// bound; open_payload refuses unpacked sizes above it as damage).
uint64_t max_unpacked_for_stream(size_t stream_size);

// Packs `data` into a stream (no header) that unpack() turns back into it.
std::vector<uint8_t> pack_stream(const uint8_t* data, size_t size);
// Packs into a whole payload with header.
std::vector<uint8_t> pack_payload(const uint8_t* data, size_t size);

struct Content {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool packed = false;
  bool ok = true;  // false: damaged payload (data == nullptr)
};

// Opens a packable area of `area_size` bytes. Not packed: the area itself with
// `current_len` (limited to the area size). Packed: a fresh zero-filled buffer
// of unpacked size + 4 in the arena, taken from the content budget. Damage, or
// a size the budget has no room for, gives ok == false and one warning naming
// `what` (unless what is empty), about `block` and `field` (see plat::Warning).
Content open_payload(const uint8_t* area, size_t area_size, size_t current_len,
                     const std::string& what, const std::string& block = "",
                     const std::string& field = "");

// Frees the buffer of one packed content (plain content is the image's own
// bytes: nothing to free) and empties `c`. Effects call it once they have
// made what they need from it (a sprite, glyphs, an object).
void release_content(Content& c);
// Frees every content buffer at once.
void free_all_content();
size_t content_buffer_count();

}  // namespace cl::image
