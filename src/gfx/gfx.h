// Copperline pixel core: surfaces, the sprite tables, 2D drawing and the 3D-sprite
// rasteriser. Portable code only (the C++ standard library and compiler
// intrinsics): the native and the web player build it unchanged.
//
// Everything is procedural and addressed by small integer handles, the way the
// effects expect it: sprites and 3D sprites live in tables owned by this layer.
// All calls are made from the player's single thread.
//
// Colours handed to this layer are the demo image's convention:
//   colour = red + green * 256 + blue * 65536.
// Pixels inside surfaces are 0xAARRGGBB (uint32_t); use pack_rgb()/colour_to_pixel().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cl::gfx {

// ---------------------------------------------------------------------------
// Pixels and surfaces
// ---------------------------------------------------------------------------

inline constexpr uint32_t pack_rgb(int r, int g, int b) {
  return 0xFF000000u | (uint32_t(r & 255) << 16) | (uint32_t(g & 255) << 8) | uint32_t(b & 255);
}
// Demo-image colour (r + g*256 + b*65536) to an opaque surface pixel.
inline constexpr uint32_t colour_to_pixel(int32_t colour) {
  return pack_rgb(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
}

// A 32-bit pixel surface. `keyed` marks content that came from a picture,
// a movie or a grab of such a surface: pure black (and PNG alpha < 128) is
// see-through when such a surface is used as a 3D-sprite texture. Surfaces the
// program creates empty and paints itself are opaque (keyed == false).
// `has_alpha` is set when the picture carried real per-pixel alpha; 3D-sprite
// blending then multiplies the display alpha by the texel's own alpha.
// Without has_alpha every pixel's alpha byte is 0xFF (code that writes pixels
// directly keeps it so; opaque blits copy such pixels as they are).
struct Surface {
  int w = 0;
  int h = 0;
  std::vector<uint32_t> px;  // w * h pixels, row-major, 0xAARRGGBB
  bool keyed = false;
  bool has_alpha = false;

  Surface() = default;
  Surface(int width, int height, uint32_t fill = 0xFF000000u);
  uint32_t* row(int y) { return px.data() + size_t(y) * size_t(w); }
  const uint32_t* row(int y) const { return px.data() + size_t(y) * size_t(w); }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// True when a texel counts as see-through under the colour key.
inline constexpr bool is_key_transparent(uint32_t p) {
  return (p & 0x00FFFFFFu) == 0 || (p >> 24) < 128;
}

// Largest picture, sprite or screen.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = 64ll * 1024 * 1024;

// ---------------------------------------------------------------------------
// Sprites
// ---------------------------------------------------------------------------
// Handles are positive integers. Handle 0 means "none". Functions taking a
// `number` create the sprite under that fixed number when it is > 0 (freeing
// what was there), or under a fresh handle when it is 0.

int sprite_create(int w, int h, int number = 0, bool texture = false);  // cleared to black, opaque
int sprite_load(const uint8_t* data, size_t size, int number = 0,
                bool texture = false);  // 0 on failure
int sprite_from_surface(Surface&& s, int number = 0, bool texture = false);
bool sprite_exists(int sprite);
void sprite_free(int sprite);
int sprite_width(int sprite);         // 0 when the sprite does not exist
int sprite_height(int sprite);        // 0 when the sprite does not exist
Surface* sprite_surface(int sprite);  // nullptr when it does not exist
// Source rectangle used by the next displays of this sprite; cut to the sprite's size.
void sprite_clip(int sprite, int x, int y, int w, int h);
// Displays the (clipped) sprite at x, y on the current drawing buffer, cut at
// the buffer's edges. keyed: black (and low-alpha) pixels are not drawn.
void sprite_display(int sprite, int x, int y, bool keyed);
// Grabs a rectangle of the current drawing buffer into a new sprite (cut to the buffer).
int sprite_grab(int x, int y, int w, int h, int number = 0, bool texture = true);
void sprites_free_all();

// The current drawing buffer: a sprite, or the back buffer (sprite 0 / -1).
void buffer_select(int sprite);
Surface& current_buffer();
Surface& back_buffer();
void buffer_clear(int32_t colour);  // clears the current drawing buffer
// Clears rows y0 .. y1 - 1 of the current drawing buffer (cut to it).
void buffer_clear_rows(int y0, int y1, int32_t colour);

// Unseen frames (a seek replaying the frames before its target): while on,
// every write into the back buffer is left out (clears, blits, 2D drawing,
// text, 3D quads), so that a frame costs only its effects' state. Everything
// else goes on as when drawing: sprites drawn into keep their pixels, the text
// position moves, the 3D work budget is charged. Nothing may read the back
// buffer meanwhile (the frame shown after the replay is drawn whole).
void set_unseen(bool on);
bool unseen();
// True when pixels written into `s` now are never seen: the frames are unseen
// and `s` is the back buffer. Effects that write pixels themselves ask it.
bool is_unseen(const Surface& s);

// Column i of the n x n pixels at out (n a multiple of 4) takes strip[y + base[i]]
// on the rows lo[i] <= y < hi[i] and keeps its other pixels. The 128-bit
// kernel of the raster bars' column builder: false (nothing written) where
// the processor has no such path or the loops are held to the plain ones.
bool strip_columns_x4(uint32_t* out, int n, const uint32_t* strip, const int32_t* base,
                      const int32_t* lo, const int32_t* hi);
// Whether the AVX2 loops are in use (the processor has them and the loops are
// not held to narrower ones).
bool fast_paths_avx2();

// ---------------------------------------------------------------------------
// 2D drawing on the current drawing buffer, every call cut at its edges
// ---------------------------------------------------------------------------

void draw_start();
void draw_stop();
void plot(int x, int y, int32_t colour);
void line(int x1, int y1, int x2, int y2, int32_t colour);  // end point included
void circle_filled(int x, int y, int r, int32_t colour);    // r == 1 is a 2 x 2 box
void text_colour(int32_t colour);
void text_background(int32_t colour);
void text_position(int x, int y);
void text_draw(std::string_view text);  // built-in 8 x 8 font on an opaque box
inline constexpr int kTextCellW = 8;
inline constexpr int kTextCellH = 8;

// ---------------------------------------------------------------------------
// 3D sprites: textured quads drawn inside a batch
// ---------------------------------------------------------------------------

bool start_3d();  // false when the service is refused (see Options)
bool is_3d_started();
int sprite3d_create(int sprite, int number = 0);  // 0 when the sprite does not exist
bool sprite3d_exists(int s3d);
void sprite3d_free(int s3d);
void sprite3d_zoom(int s3d, float w, float h);
void sprite3d_rotate(int s3d, float degrees);  // relative to the current rotation
// Four corners relative to the display position: TL, TR, BR, BL.
void sprite3d_corners(int s3d, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                      float y3);
// Draws at (x, y) with alpha 0..255 into the batch's target.
void sprite3d_display(int s3d, float x, float y, int alpha);
// Inside a batch: draws the 3D sprite at (x, y) with full alpha into the render
// target, then shows the target at (at_x, at_y) on the current drawing buffer
// as sprite_display(target, at_x, at_y, false) does. When the sprite is opaque
// and covers the whole target, the same pixels go straight to the buffer and
// the target keeps what it held.
void sprite3d_display_via(int s3d, float x, float y, int target, int at_x, int at_y);
void sprites3d_free_all();
// A batch is one frame's 3D drawing. Each batch has a work budget: a quad costs
// the pixels it can cover on the target (its bounding box there, or its own
// area when smaller) plus kQuadSetupCost; once the
// budget is spent the batch's further quads are left out, and one warning (per
// run) names the work owner that was drawing (see set_work_owner).
inline constexpr int64_t kFrameWork3d = int64_t(1) << 25;
inline constexpr int64_t kQuadSetupCost = 256;
void batch_begin();
void batch_end();
bool batch_open();
// Names what draws next in messages about cut work ("vector object").
void set_work_owner(const char* name);
// Work (pixel equivalents) the open batch has spent so far.
int64_t batch_work_used();
// A seek's unseen frame may charge quads it leaves out without working out
// where they lie: `bound`, at least their work together, is charged to the
// open batch in one step (true). The batch's charge is then an over-estimate:
// a later quad it cannot take is left out without a warning and makes the
// replay unsure (take_replay_unsure), to be replayed again exactly. False
// (nothing charged; the quads must be displayed one by one) outside an unseen
// frame, with a 3D render target, in an exact replay, or when the budget
// could not surely take them.
bool batch_charge_unseen(int64_t bound);
// Whether an over-estimated charge left a quad out since the last call (which
// clears it).
bool take_replay_unsure();
// An exact replay: batch_charge_unseen takes nothing.
void set_exact_replay(bool on);
void culling_off();
int render_target_create(int w, int h);  // opaque sprite usable as a 3D target
void redirect_3d(int target);            // -1: back buffer again

}  // namespace cl::gfx
