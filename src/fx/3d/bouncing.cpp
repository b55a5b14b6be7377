// Bouncing bobs: copies of one picture hopping across the screen, bouncing
// off the walls, turning as they go, fading in and out together.
#include <algorithm>
#include <climits>
#include <cmath>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::d3 {
namespace {

BouncingBobs g_bb;

constexpr uint32_t kPictureArea = 24, kPictureSize = 10240;
constexpr int32_t kMaxSide = 65536;  // a bob is never drawn larger than this

int rnd(int n) { return plat::random_int(n); }
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

BouncingBobs& bouncing_bobs() { return g_bb; }

void bouncing_setup(int32_t count, int32_t size, int32_t opacity, int32_t turning) {
  // Built once per run: whatever an earlier run left belongs to a platform
  // session that has ended, so it is forgotten, not freed.
  g_bb = BouncingBobs{};
  if (count > kMaxBouncingBobs) {
    plat::warn("FBB", "bouncing_bobs.count",
               "bouncing bobs: " + std::to_string(count) + " bobs limited to " +
                   std::to_string(kMaxBouncingBobs));
    count = kMaxBouncingBobs;
  }
  if (count < 0) count = 0;
  g_bb.size_setting = size;
  g_bb.target_alpha = std::clamp(round_even(double(opacity) * 2.55), 0, 255);
  g_bb.turning = std::max(turning, -INT32_MAX);  // so that -turning exists
  g_bb.top_margin = cl::run().settings.border_height;
  g_bb.bobs.resize(size_t(count));
}

void bouncing_create(const uint8_t* data, size_t size) {
  BouncingBobs& s = g_bb;
  s.picture_sprite = data != nullptr ? plat::sprite_load(data, size, 0, true) : 0;
  if (s.picture_sprite == 0 && data != nullptr) {
    bool empty = true;
    for (size_t i = 0; i < size && empty; ++i) empty = data[i] == 0;
    if (!empty)
      plat::warn("FBB", "bouncing_bobs.picture",
                 "bouncing bobs: the picture cannot be decoded (" + plat::last_picture_error() +
                     "), the bobs show nothing");
  }
  s.picture_w = float(plat::sprite_width(s.picture_sprite));
  s.picture_h = float(plat::sprite_height(s.picture_sprite));

  int32_t area_w = cl::run().settings.screen_width, area_h = cl::run().settings.screen_height;
  if (cl::run().settings.screen_mode == 1) plat::display_size(area_w, area_h);

  const int32_t R = s.turning;
  for (BouncingBob& b : s.bobs) {
    b = BouncingBob{};
    b.sprite3d = s.picture_sprite != 0 ? plat::sprite3d_create(s.picture_sprite) : 0;
    const int32_t percent = s.size_setting >= 0 ? s.size_setting : rnd(75) + 25;
    b.w = std::clamp(round_even(double(s.picture_w / 100.0f * float(percent))), 0, kMaxSide);
    b.h = std::clamp(round_even(double(s.picture_h / 100.0f * float(percent))), 0, kMaxSide);
    b.right_limit = clamp32(int64_t(area_w) - b.w);
    b.floor = clamp32(int64_t(area_h) - b.h - s.top_margin);
    if (b.sprite3d != 0) plat::sprite3d_zoom(b.sprite3d, float(b.w), float(b.h));
    b.x = float(rnd(b.right_limit));
    b.vx = float(double(rnd(3) + 1) / 4.0 + 0.8);
    b.y = float(int64_t(b.floor) + rnd(30));
    b.vy = float(double(rnd(3) + 1) / 2.0 + 1.8);
    b.turn = R;
    if (rnd(1) == 1) {
      b.vx = -b.vx;
      b.turn = -R;
    }
    // Wider than the area: pinned at the left edge, it only hops. Taller than
    // the space between the margins: pinned at the top margin.
    if (b.right_limit < 0) {
      b.right_limit = 0;
      b.x = 0.0f;
      b.vx = 0.0f;
    }
    if (b.floor < s.top_margin) b.floor = s.top_margin;
  }
  // However the count and size settings combine, one frame draws at most about
  // the frame work budget of the 3D sprites in pixels: bobs past that are left out.
  constexpr int64_t kPixelBudget = plat::kFrameWork3d;
  int64_t pixels = 0;
  size_t keep = 0;
  for (; keep < s.bobs.size(); ++keep) {
    const BouncingBob& b = s.bobs[keep];
    pixels += int64_t(std::min(b.w, std::max(area_w, 1))) * std::min(b.h, std::max(area_h, 1));
    if (pixels > kPixelBudget) break;
  }
  if (keep < s.bobs.size()) {
    plat::warn("FBB", "bouncing_bobs.count",
               "bouncing bobs: " + std::to_string(s.bobs.size()) +
                   " bobs of this size limited to " + std::to_string(keep) +
                   " (too many pixels per frame)");
    for (size_t i = keep; i < s.bobs.size(); ++i)
      if (s.bobs[i].sprite3d != 0) plat::sprite3d_free(s.bobs[i].sprite3d);
    s.bobs.resize(keep);
  }
  s.fade_alpha = 0;
}

void bouncing_build() {
  const Settings& st = cl::run().settings;
  bouncing_setup(st.bob_count, st.bob_size, st.bob_alpha, st.bob_turning);
  bouncing_create(cl::run().image.area(image::Block::FBB, kPictureArea), kPictureSize);
}

void bouncing_draw() {
  BouncingBobs& s = g_bb;
  const int32_t R = s.turning;
  const float top = float(s.top_margin);
  for (BouncingBob& b : s.bobs) {
    const float floor = float(b.floor);
    if (b.x >= float(b.right_limit)) {
      b.vx = -std::fabs(b.vx);  // away from the wall, also for a bob that starts on it
      b.turn = -R;
    }
    if (b.x <= 0.0f) {
      b.vx = std::fabs(b.vx);
      b.turn = R;
    }
    bool hit = false;
    if (b.y >= floor) {
      b.vy = -float(double(rnd(3) + 1) / 2.0 + 1.3);
      hit = true;
    }
    if (b.y <= top) {
      b.vy = std::fabs(b.vy);
      b.kick = 0.0f;
    }
    if (hit) {
      if (b.vy < 0.0f) b.kick = -3.75f;
      b.vy += rnd(1) == 1 ? -0.1f : 0.1f;
    }
    if (b.kick != 0.0f) b.kick += 0.15f;
    b.x += b.vx;
    b.y += b.vy + b.kick;
    if (b.y > floor) b.y = floor;
    if (b.y < top) b.y = top;
    if (b.sprite3d == 0) continue;
    plat::sprite3d_display(b.sprite3d, float(round_even(double(b.x))),
                           float(round_even(double(b.y))), s.fade_alpha);
    if (R != 0) plat::sprite3d_rotate(b.sprite3d, float(b.turn));
  }
  int32_t& sw = cl::run().settings.sw.bouncing_bobs;
  if (sw > 0) {
    if (s.fade_alpha < s.target_alpha - 2) s.fade_alpha += 2;
  } else if (s.fade_alpha >= 5) {
    s.fade_alpha -= 5;
  } else {
    s.fade_alpha = 0;
    sw = 0;
  }
}

void bouncing_reset_fade() { g_bb.fade_alpha = 0; }

void bouncing_free() {
  for (BouncingBob& b : g_bb.bobs) {
    if (b.sprite3d != 0 && plat::sprite3d_exists(b.sprite3d)) plat::sprite3d_free(b.sprite3d);
    b.sprite3d = 0;
  }
  g_bb.bobs.clear();
}

}  // namespace cl::fx::d3
