// Sprite table, drawing buffer, clipped blits, colour key and grabs.
#include "gfx_fixture.h"
#include "gfx/sprite_state.h"

namespace cl::test {
namespace {

using plat::pack_rgb;

TEST_F(Gfx, HandlesAreFreshAndFixedNumbersReplace) {
  int a = plat::sprite_create(4, 4);
  int b = plat::sprite_create(5, 6);
  // Handles handed out by the table must stay above 2, since 1 and 2 are numbers the tests in this
  // suite ask for explicitly, and a clash would replace a live sprite.
  EXPECT_GT(a, 2);
  EXPECT_GT(b, 2);
  EXPECT_NE(a, b);
  plat::sprite_free(a);
  EXPECT_FALSE(plat::sprite_exists(a));
  EXPECT_NE(plat::sprite_create(1, 1), a) << "a freed handle is not handed out again at once";

  EXPECT_EQ(plat::sprite_create(7, 3, 1), 1);
  // Creating under a number already in use drops the old 7 x 3 sprite, so the size read back is 9
  // x 2, while b keeps its own.
  EXPECT_EQ(plat::sprite_create(9, 2, 1), 1);
  EXPECT_EQ(plat::sprite_width(1), 9);
  EXPECT_EQ(plat::sprite_height(1), 2);
  EXPECT_EQ(plat::sprite_width(b), 5);
  EXPECT_EQ(plat::sprite_height(b), 6);
  EXPECT_EQ(plat::sprite_width(12345), 0);
  EXPECT_EQ(plat::sprite_surface(12345), nullptr);

  // A new sprite is black and opaque.
  const plat::Surface* s = plat::sprite_surface(b);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->keyed);
  for (uint32_t p : s->px) ASSERT_EQ(p, 0xFF000000u);

  // Absurd sizes are refused; a failed create under a number leaves the number empty.
  EXPECT_EQ(plat::sprite_create(-1, 5), 0);
  EXPECT_EQ(plat::sprite_create(16385, 1), 0);
  // Both sides are below the 16385 refused above; it is their product, 67,117,056 pixels, one row
  // of 8192 more than 2^26, that this case adds.
  EXPECT_EQ(plat::sprite_create(8192, 8193), 0);
  EXPECT_EQ(plat::sprite_create(-3, 3, 1), 0);
  EXPECT_FALSE(plat::sprite_exists(1));
  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_EQ(plat::sprite_load(junk, sizeof junk), 0);
  EXPECT_FALSE(plat::last_picture_error().empty());

  plat::sprites_free_all();
  EXPECT_FALSE(plat::sprite_exists(b));
}

// Sprites made and freed again and again (effects the timeline restarts) reuse
// old handles once the table is mostly free: it does not grow without end,
// and live sprites are never handed out twice.
TEST_F(Gfx, ChurningSpritesKeepTheTableSmall) {
  std::vector<int> live;
  for (int i = 0; i < 50; ++i) live.push_back(plat::sprite_create(2, 2));
  int last = 0;
  // With 200000 creates and fewer than 10000 slots allowed at the end, a slot has to serve 20
  // times or more on average, so a table that only appends fails.
  for (int i = 0; i < 200000; ++i) {
    const int h = plat::sprite_create(1, 1);
    ASSERT_GT(h, 0);
    ASSERT_NE(h, last) << "a handle just freed came back at once";
    for (int l : live) ASSERT_NE(h, l);
    plat::sprite_free(h);
    last = h;
  }
  EXPECT_LT(plat::gfx::state().sprites.slot_count(), 10000u);
  for (int l : live) EXPECT_EQ(plat::sprite_width(l), 2);
}

TEST_F(Gfx, BufferSelectionAndClear) {
  int s = plat::sprite_create(3, 2);
  plat::buffer_select(s);
  plat::buffer_clear(rgb(1, 2, 3));
  EXPECT_EQ(plat::sprite_surface(s)->at(2, 1), pack_rgb(1, 2, 3));
  // The back buffer must still be black here: the clear went to the selected sprite alone.
  EXPECT_EQ(plat::back_buffer().at(0, 0), 0xFF000000u);
  // A sprite that does not exist takes the drawing nowhere.
  plat::buffer_select(999);
  plat::buffer_clear(rgb(255, 255, 255));
  plat::plot(0, 0, rgb(255, 255, 255));
  EXPECT_EQ(plat::back_buffer().at(0, 0), 0xFF000000u);
  EXPECT_EQ(plat::sprite_surface(s)->at(0, 0), pack_rgb(1, 2, 3));
  // -1 selects the back buffer again; reading its last pixel, 639,479, shows that the clear covers
  // the full area.
  plat::buffer_select(-1);
  plat::buffer_clear(rgb(9, 8, 7));
  EXPECT_EQ(plat::back_buffer().at(639, 479), pack_rgb(9, 8, 7));
}

// x, y is where the top left corner of the clipped part lands on the buffer; the clip is in sprite
// pixels. A cw of 0 is an empty clip that draws nothing, unlike a negative one.
struct BlitCase {
  int x, y;
  int cx, cy, cw, ch;  // clip (cw < 0: the whole sprite)
};

// Shows an sw x 3 sprite on a dw x 8 buffer for every case, opaque and keyed,
// checked against a plain per-pixel reference.
void check_blits(int sw, int dw, const std::vector<uint32_t>& px, bool alpha,
                 const std::vector<BlitCase>& cases) {
  const int spr = Gfx::sprite_of(sw, 3, px, false, alpha);
  const int dst = plat::sprite_create(dw, 8);
  const uint32_t bg = pack_rgb(200, 0, 0);
  for (const BlitCase& c : cases) {
    for (bool keyed : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << sw << " wide at " << c.x << "," << c.y << " clip " << c.cx << "," << c.cy
                   << " " << c.cw << "x" << c.ch << " keyed " << keyed);
      int sx0 = 0, sy0 = 0, sx1 = sw, sy1 = 3;
      if (c.cw >= 0) {
        plat::sprite_clip(spr, c.cx, c.cy, c.cw, c.ch);
        // The clip is cut to the sprite first, and x, y then belongs to the corner that is left.
        // For clip -1,-1 3x3 on the 4 x 3 sprite the part is columns 0 to 1 and rows 0 to 1, and
        // it lands at 2,2, not at 3,3.
        sx0 = std::max(0, c.cx), sy0 = std::max(0, c.cy);
        sx1 = std::min(sw, c.cx + c.cw), sy1 = std::min(3, c.cy + c.ch);
      } else {
        // The clip is kept on the sprite rather than passed to the display, so it is set back to
        // full size here; otherwise the result could depend on an earlier case.
        plat::sprite_clip(spr, 0, 0, sw, 3);
      }
      plat::buffer_select(dst);
      // Colours given to the drawing calls hold red in the low byte, so 0xC8 is the red 200 of bg.
      // Clearing before each display keeps pixels of the previous case out of the comparison.
      plat::buffer_clear(0xC8);
      plat::sprite_display(spr, c.x, c.y, keyed);
      const plat::Surface& out = *plat::sprite_surface(dst);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < dw; ++x) {
          // Works backwards from the buffer pixel to its source. With x = -2, buffer column 0
          // reads sprite column 2, so only columns 2 and 3 of a 4 wide sprite show. Pixels without
          // a source, or with a transparent one when keyed, must still be bg.
          int sx = sx0 + (x - c.x), sy = sy0 + (y - c.y);
          uint32_t want = bg;
          if (sx >= sx0 && sx < sx1 && sy >= sy0 && sy < sy1) {
            uint32_t p = px[size_t(sy * sw + sx)];
            if (!keyed || !plat::is_key_transparent(p)) want = p | 0xFF000000u;
          }
          ASSERT_EQ(out.at(x, y), want) << "pixel " << x << "," << y;
        }
    }
  }
}

TEST_F(Gfx, BlitIsCutAtEveryEdge) {
  std::vector<uint32_t> px;
  // The twelve colours all differ and none is black, so a shift by one pixel shows and the keyed
  // pass drops nothing.
  for (int i = 0; i < 12; ++i) px.push_back(pack_rgb(10 + i, 20 + i, 30 + i));
  check_blits(4, 10, px, false,
              {
                  {3, 2, 0, 0, -1, 0},
                  {-2, 1, 0, 0, -1, 0},
                  {8, 1, 0, 0, -1, 0},
                  {3, -2, 0, 0, -1, 0},
                  {3, 6, 0, 0, -1, 0},
                  {-3, -2, 0, 0, -1, 0},
                  {9, 7, 0, 0, -1, 0},
                  {10, 0, 0, 0, -1, 0},
                  {-4, 0, 0, 0, -1, 0},
                  {0, 8, 0, 0, -1, 0},
                  {-100000, 5, 0, 0, -1, 0},
                  {2, 2, 1, 1, 2, 1},
                  {2, 2, 1, 1, 50, 50},  // clip cut to the sprite's size
                  {2, 2, -1, -1, 3, 3},
                  {-1, 7, 2, 0, 2, 3},
                  {2, 2, 5, 0, 2, 2},
                  {2, 2, 1, 1, 0, 2},  // nothing left
              });
  // Wide rows at every alignment, with alpha, near-black and black pixels.
  uint32_t seed = 3;
  std::vector<uint32_t> wide(37 * 3);
  for (uint32_t& p : wide) {
    seed = seed * 1664525u + 1013904223u;
    // The generator starts from a fixed seed and wraps at 32 bits, so each run sees the same
    // pixels. Its low two bits go 2, 1, 0, 3 and repeat, which makes indices 2, 6, 10 and so on
    // black with varying alpha. As 37 is one more than a multiple of 4, the black columns move one
    // to the left on each row.
    p = (seed % 4 == 0) ? (seed & 0xFF000000u) : seed;
  }
  check_blits(37, 43, wide, true,
              {{0, 0, 0, 0, -1, 0},
               {1, 1, 0, 0, -1, 0},
               {2, 2, 0, 0, -1, 0},
               {3, 3, 0, 0, -1, 0},
               {-5, 0, 0, 0, -1, 0},
               {30, 4, 0, 0, -1, 0},
               {3, 0, 1, 0, 33, 3}});
  EXPECT_EQ(plat::back_buffer().at(0, 0), 0xFF000000u) << "only the selected buffer is drawn on";
}

TEST_F(Gfx, ColourKeyLeavesBlackAndLowAlphaOut) {
  // dark is one step of blue away from black and must survive the key: only exact black counts as
  // the key colour.
  const uint32_t red = pack_rgb(255, 0, 0), dark = pack_rgb(0, 0, 1);
  // black, alpha 127, alpha 128, near-black, black with alpha 0
  const std::vector<uint32_t> px = {0xFF000000u, 0x7F00FF00u, 0x8000FF00u, dark, 0x00000000u};
  const int spr = sprite_of(5, 1, px, true, true);
  const int dst = plat::sprite_create(5, 1);
  plat::buffer_select(dst);
  plat::buffer_clear(0x0000FF);
  plat::sprite_display(spr, 0, 0, true);
  const plat::Surface& out = *plat::sprite_surface(dst);
  EXPECT_EQ(out.at(0, 0), red);
  // Alpha 127 is left out and 128 is drawn, so the cut lies between these two values.
  EXPECT_EQ(out.at(1, 0), red);
  EXPECT_EQ(out.at(2, 0), 0xFF00FF00u) << "2D display keys on alpha, it does not blend";
  EXPECT_EQ(out.at(3, 0), dark);
  EXPECT_EQ(out.at(4, 0), red);
  // Opaque display copies every pixel, black included, as opaque pixels.
  plat::sprite_display(spr, 0, 0, false);
  EXPECT_EQ(out.at(0, 0), 0xFF000000u);
  EXPECT_EQ(out.at(1, 0), 0xFF00FF00u);
  EXPECT_EQ(out.at(4, 0), 0xFF000000u);
}

TEST_F(Gfx, SpriteShownOnItselfMovesLikeACopy) {
  std::vector<uint32_t> px;
  for (int i = 0; i < 16; ++i) px.push_back(pack_rgb(i + 1, 0, 0));
  // Source and target overlap, so the copy order matters. For 1,1 a plain top-down copy would read
  // row 1 after overwriting it, and pixel 2,2 would get red 1 instead of red 6; -1,-1 is the same
  // trap for a bottom-up copy.
  for (auto [dx, dy] : {std::pair{1, 1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 3}}) {
    // Each display changes the sprite it reads from, so every offset needs a new one.
    const int s = sprite_of(4, 4, px);
    plat::buffer_select(s);
    plat::sprite_clip(s, 0, 0, 4, 4);
    plat::sprite_display(s, dx, dy, false);
    const plat::Surface& out = *plat::sprite_surface(s);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        int sx = x - dx, sy = y - dy;
        // Pixels the moved copy does not reach keep their old value: for 2,0 a row 1 2 3 4 becomes
        // 1 2 1 2.
        uint32_t want = (sx >= 0 && sx < 4 && sy >= 0 && sy < 4) ? px[size_t(sy * 4 + sx)]
                                                                 : px[size_t(y * 4 + x)];
        ASSERT_EQ(out.at(x, y), want) << dx << "," << dy << " at " << x << "," << y;
      }
  }
}

TEST_F(Gfx, GrabCutsToTheBufferAndKeepsTheKey) {
  plat::Surface& back = plat::back_buffer();
  for (int y = 0; y < back.h; ++y)
    for (int x = 0; x < back.w; ++x) back.row(y)[x] = pack_rgb(x & 255, y & 255, 7);
  // Only 10 columns and 10 rows remain from 630,470 to the edge of the 640 x 480 buffer, so the 20
  // x 30 request shrinks to 10 x 10. Pixel 3,4 of the grab is buffer pixel 633,474, stored as red
  // 121 and green 218.
  int g = plat::sprite_grab(630, 470, 20, 30);
  ASSERT_NE(g, 0);
  EXPECT_EQ(plat::sprite_width(g), 10);
  EXPECT_EQ(plat::sprite_height(g), 10);
  EXPECT_EQ(plat::sprite_surface(g)->at(3, 4), pack_rgb(633 & 255, 474 & 255, 7));
  EXPECT_FALSE(plat::sprite_surface(g)->keyed) << "a grab of the back buffer is opaque";
  // A grab with nothing inside the buffer returns 0: 640 is the first column past the edge, and
  // the next one ends at -5.
  EXPECT_EQ(plat::sprite_grab(640, 0, 5, 5), 0);
  EXPECT_EQ(plat::sprite_grab(-10, -10, 5, 5), 0);
  EXPECT_EQ(plat::sprite_grab(0, 0, -5, 5), 0);

  // A grab of a picture's sprite is keyed like the picture.
  const int pic = sprite_of(3, 3, std::vector<uint32_t>(9, pack_rgb(1, 1, 1)), true);
  // Grabs read from the selected buffer, so the picture's sprite has to be selected first; the
  // last argument of the grab is the fixed number to store it under.
  plat::buffer_select(pic);
  int g2 = plat::sprite_grab(1, 0, 2, 3, 2);
  EXPECT_EQ(g2, 2);
  EXPECT_TRUE(plat::sprite_surface(2)->keyed);
  EXPECT_EQ(plat::sprite_width(2), 2);
}

}  // namespace
}  // namespace cl::test
