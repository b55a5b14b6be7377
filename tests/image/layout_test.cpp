/*
 * Checks the layout of the settings image and the search for such an image inside a larger file.
 * The first tests build a blank image and read it back through the typed accessors, which must
 * stay within a block's slot. The others copy a blank image into a byte buffer, alter or cut it,
 * and pass it to locate, which fills in the image on success and a reason on failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image/layout.h"

using namespace cl::image;

namespace {

TEST(Layout, BlankImageHasEveryTagAtItsSlot) {
  Image img = blank();
  ASSERT_EQ(img.bytes.size(), kImageSize);
  EXPECT_EQ(block_start(Block::SCR), 72u);
  // The DLL slot is the last one: its end is the end of all slots.
  EXPECT_EQ(block_start(Block::DLL) + kBlocks[size_t(Block::DLL)].slot, kSlotsSize);
  for (int b = 0; b < kBlockCount; ++b) {
    const uint8_t* p = img.block(Block(b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "ZEVA", 4), 0);
    EXPECT_EQ(std::memcmp(p + 4, block_kind(Block(b)), 3), 0);
  }
  EXPECT_EQ(img.text(Block::FIN, 8, 10), kVersion);
}

TEST(Layout, FieldsAndTextsStayInsideTheirAreas) {
  Image img = blank();
  img.set_i32(Block::COP, 100, -1);
  EXPECT_EQ(img.i32(Block::COP, 100), -1);
  // The -1 above set every byte of the field, so a read that took just the part inside the slot
  // would not give 0.
  EXPECT_EQ(img.i32(Block::COP, 102), 0);  // crosses the slot end: 0, not the next block
  img.set_f32(Block::STA, 20, 1.5f);
  EXPECT_EQ(img.f32(Block::STA, 20), 1.5f);
  // A title without NUL in its 20 bytes is cut at the area's end.
  std::memset(img.area_mut(Block::SCR, 36), 'A', 20);
  EXPECT_EQ(img.text(Block::SCR, 36, 20), std::string(20, 'A'));
  EXPECT_EQ(img.text(Block::TXT, 20488, 32), "");
}

std::vector<uint8_t> with_prefix(const Image& img, size_t prefix) {
  // The image gets filler on both sides, so neither the start nor the end of the file gives its
  // position away.
  std::vector<uint8_t> f(prefix + img.bytes.size() + 100, 0xCC);
  std::fill_n(f.begin(), prefix, uint8_t(0x90));
  std::copy(img.bytes.begin(), img.bytes.end(), f.begin() + std::ptrdiff_t(prefix));
  return f;
}

TEST(Locate, FindsImagesInsideOtherFilesAndAcceptsBothFinOffsets) {
  Image img = blank();
  img.set_i32(Block::SCR, 32, 0x123456);
  Image out;
  std::string why;
  // An executable-like file: some bytes (even a stray DAT tag) before the image.
  std::vector<uint8_t> f = with_prefix(img, 4096);
  // The stray tag comes before the real image, so the search must reject it and go on.
  std::memcpy(f.data() + 10, "ZEVADAT", 8);
  ASSERT_TRUE(locate(f, out, why)) << why;
  EXPECT_EQ(out.found_at, 4096u);
  EXPECT_EQ(out.i32(Block::SCR, 32), 0x123456);
  EXPECT_EQ(out.version, kVersion);

  // FIN right after the DLL slot.
  const char fin[] = "ZEVAFIN\0v1.05.311";
  // The blank image's own FIN is left out; the array's size includes its closing NUL, which ends
  // the version text.
  std::vector<uint8_t> g(kSlotsSize + sizeof fin);
  std::copy(img.bytes.begin(), img.bytes.begin() + kSlotsSize, g.begin());
  std::copy(fin, fin + sizeof fin, g.begin() + kSlotsSize);
  ASSERT_TRUE(locate(g, out, why)) << why;
  EXPECT_EQ(out.fin_offset, kSlotsSize);
  EXPECT_EQ(out.version, kVersion);
}

TEST(Locate, RefusesDamagedOrTruncatedImages) {
  Image img = blank();
  Image out;
  std::string why;
  std::vector<uint8_t> truncated(img.bytes.begin(), img.bytes.begin() + 1000000);
  EXPECT_FALSE(locate(truncated, out, why));
  EXPECT_FALSE(why.empty());
  std::vector<uint8_t> broken = img.bytes;
  // One wrong letter in a single block's kind is enough for refusal.
  broken[block_start(Block::NFO) + 5] = 'X';
  EXPECT_FALSE(locate(broken, out, why));
  std::vector<uint8_t> nothing(5000, 0);
  EXPECT_FALSE(locate(nothing, out, why));
  std::vector<uint8_t> empty;
  EXPECT_FALSE(locate(empty, out, why));
  // A different version text is found (the caller warns about it).
  std::vector<uint8_t> v = img.bytes;
  // Nine characters replace nine, so the NUL behind them still ends the text.
  std::memcpy(v.data() + kFinOffset + 8, "v9.99.999", 9);
  ASSERT_TRUE(locate(v, out, why));
  EXPECT_EQ(out.version, "v9.99.999");
}

}  // namespace
