#include <cmath>
#include <cstdlib>

#include "fx/core/core.h"
#include "image/fields.h"
#include "image/run.h"
#include "music/music.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace cl::shell {

namespace {

int32_t neg(int32_t v) { return int32_t(0u - uint32_t(v)); }
constexpr int kMaxScreenSide = 16384;
// Full screens are at most the largest display mode there is (8K UHD): the
// effects draw at the screen's own size, and above it no frame keeps its time.
constexpr int kMaxFullScreenW = 7680;
constexpr int kMaxFullScreenH = 4320;

// One member of the record from its field or text area, by the member's read rule.
void read_member(Settings& s, const image::Image& im, const image::RecordMember& m) {
  if (m.text) {
    s.*m.s = im.text(m.text->block, m.text->offset, m.text->size);
    return;
  }
  if (!m.field) return;  // derived while reading
  const image::Field& f = *m.field;
  if (m.f) {
    s.*m.f = im.f32(f.block, f.offset);
    return;
  }
  const int32_t v = im.i32(f.block, f.offset);
  int32_t& to = m.sw ? s.sw.*m.sw : s.*m.i;
  switch (m.rule) {
    case image::ReadRule::Copy: to = v; break;
    case image::ReadRule::Switch: to = v != 0 ? 1 : 0; break;
    case image::ReadRule::Negated: to = neg(v); break;
  }
}
}  // namespace

bool read_demo_settings(const RunOptions& opt, bool* dialog_closed) {
  Settings& s = cl::run().settings;
  s = Settings{};
  const image::Image& im = cl::run().image;

  // The setup dialog comes before any field is read: it may rewrite the screen
  // mode and size in the image (SCR 12, 16, 20), and sets the depth.
  s.screen_depth = 32;
  const image::Field* dialog = image::find_field("screen.setup_dialog");
  if (im.i32(dialog->block, dialog->offset) != 0 && !opt.no_dialog &&
      plat::capabilities().setup_dialog) {
    if (run_setup_dialog() != 0) {
      if (dialog_closed) *dialog_closed = true;
      return false;
    }
  }

  // Every member the record takes from a field or a text area.
  for (const image::RecordMember& m : image::record_members()) read_member(s, im, m);
  // The four texts, as entries 1 to 4 of the text table.
  const char* const texts[] = {"texts.top_line", "texts.scroller1", "texts.scroller2",
                               "texts.bottom_line"};
  for (int i = 0; i < 4; ++i) {
    const image::Area& a = *image::find_area(texts[i]);
    cl::run().lib->texts[size_t(i) + 1] = im.text(a.block, a.offset, a.size);
  }

  // The effects see the image's own kind of screen (s.screen_mode is kept as
  // the image says); --windowed and --fullscreen choose only how that screen
  // is presented, so the frames are the same either way.
  const bool own_fullscreen = s.screen_mode == 1;
  const bool shown_fullscreen = opt.force_mode >= 0 ? opt.force_mode == 1 : own_fullscreen;
  if (opt.force_w > 0 && opt.force_h > 0) {
    s.window_width = opt.force_w;
    s.window_height = opt.force_h;
  }

  // Open the screen; the music starts on the way.
  auto usable_size = [&](const char* what, int max_w, int max_h) {
    if (s.window_width <= 0 || s.window_height <= 0 || s.window_width > max_w ||
        s.window_height > max_h) {
      plat::warn("SCR", "screen.width_px",
                 std::string(what) + " size " + std::to_string(s.window_width) + "x" +
                     std::to_string(s.window_height) + " is unusable; using 640x480");
      s.window_width = 640;
      s.window_height = 480;
    }
  };
  if (own_fullscreen) {
    usable_size("screen", kMaxFullScreenW, kMaxFullScreenH);
    s.screen_width = s.window_width;
    s.screen_height = s.window_height;
  } else {
    s.screen_width = 640;
    s.screen_height = 480;
    if (s.screen_mode == 2) {
      int dw = 0, dh = 0;
      plat::desktop_size(dw, dh);
      s.window_width = dw;
      s.window_height = dh;
    }
    usable_size("window", kMaxScreenSide, kMaxScreenSide);
  }
  bool opened = false;
  if (shown_fullscreen) {
    music::toggle();
    opened = plat::open_fullscreen(s.screen_width, s.screen_height, s.screen_depth, s.demo_title);
  } else {
    // A full-screen demo in a window: a window of its screen's size.
    opened = plat::open_window(own_fullscreen ? s.screen_width : s.window_width,
                               own_fullscreen ? s.screen_height : s.window_height, s.screen_width,
                               s.screen_height, s.screen_depth, s.demo_title);
    music::toggle();
  }
  if (!opened) return false;
  // A demo shown in the other kind of screen than its own still sees the display
  // size of its own kind: its objects are placed for that size. A full-screen
  // demo in a window sees its screen size, a windowed demo on a full screen the
  // desktop's size.
  if (own_fullscreen != shown_fullscreen) {
    int dw = 0, dh = 0;
    if (own_fullscreen) {
      dw = s.screen_width;
      dh = s.screen_height;
    } else {
      plat::desktop_size(dw, dh);
    }
    plat::pin_display_size(dw, dh);
  }

  // Border height and frame rate cap.
  s.border_height = round_even(double(s.screen_height) / 100.0 * double(s.border_percent));
  s.frame_rate_cap = (s.sw.scroller1 + s.sw.scroller2) != 0 ? 100 : 60;
  plat::set_frame_cap(s.frame_rate_cap);

  // The derived members.
  s.separator_number = 1;
  s.copper_area_height = 100;
  s.copper_centre = s.screen_height / 2 + s.copper_area_height - 1;
  // The text lines' defaults: -1 in the border, and kept on the screen.
  if (s.bottom_y == -1) s.bottom_y = s.screen_height - s.border_height / 2 - 4;
  if (s.bottom_y > s.screen_height - 16) s.bottom_y = s.screen_height - 16;
  if (s.top_y == -1) s.top_y = s.border_height / 2 - 18;
  if (s.top_y < 0) s.top_y = 0;
  s.logo_sprite = 1;
  s.background_sprite = 2;
  return true;
}

}  // namespace cl::shell
