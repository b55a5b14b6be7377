// The player's main line: read settings and open the screen, build the effects,
// run the frame loop, shut down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"

namespace cl::shell {

// Where the frame loop's time goes (render --benchmark): nanoseconds per layer
// summed over all frames, and each frame's time (up to kMaxFrames of them).
struct FrameProfile {
  enum Layer {
    kClear,
    kTimeline,
    kRaster,
    kBackground,
    kCopper,
    kStars,
    kDots,
    kStarPictures,
    kBouncing,
    kSeparator,
    kVector,
    kBobs3d,
    kLogo,
    kScrollers,
    kTextLines,
    kInfo,
    kTimeDisplay,
    kFlip,
    kLayers
  };
  static const char* name(int layer);
  static constexpr size_t kMaxFrames = size_t(1) << 22;
  uint64_t layer_ns[kLayers] = {};
  std::vector<float> frame_ns;  // reserved before the loop, not grown inside it
  uint64_t total_ns = 0;
  int64_t frames = 0;
  int w = 0, h = 0;  // the back buffer's size
};

struct RunOptions {
  plat::Options platform;        // virtual clock, seed, display override, mute, quiet ...
  bool no_dialog = false;        // skip the setup dialog
  int force_mode = -1;           // --windowed (0) / --fullscreen (1); -1: as the image says
  int force_w = 0, force_h = 0;  // --size WxH
  int64_t max_frames = -1;       // stop after this many frames (headless rendering)
  // Called after each frame is drawn, before the flip (frame numbers start at 1).
  std::function<void(int64_t frame, const plat::Surface& back)> on_frame;
  // Asked after each frame: true ends the loop (exports stop when done or interrupted).
  std::function<bool()> stop;
  std::string audio_wav;      // headless: write the music of the rendered frames here
  int64_t start_frame = 0;    // seek there before the first frame is shown (> 1)
  double start_seconds = -1;  // or to the frame of this time (>= 0), at the demo's frame rate
  int64_t play_frames = 0;    // > 0: end after this many frames from the start point
  // Called after every pass of the loop, a frame drawn or not (paused);
  // returning false ends the loop.
  std::function<bool(int64_t frame, bool paused)> on_pass;
  // A line drawn at the foot of every shown frame (after on_frame); empty: none.
  std::function<std::string()> overlay;
  int64_t* frame_reached = nullptr;  // receives the last frame number
  bool run_after_exit = true;        // start the after-exit file
  // Asked once when the loop has ended: true when another run follows at once
  // in the same screen (--watch's swap): no after-exit start, no final wait.
  std::function<bool()> hands_over;
  FrameProfile* profile = nullptr;  // filled by the frame loop when set
};

// Plays `img` until the exit key (or max_frames). Returns the process exit code.
int run(const image::Image& img, const RunOptions& opt);

}  // namespace cl::shell
