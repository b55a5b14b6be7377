/*
 * Drives the effect switches in the run's settings from a table of start and stop seconds in the
 * image's RGI block. Arming copies the table, remembers which effects are on and switches off
 * those that start later. The per-frame tick then counts frames into seconds, applies the starts,
 * then the stops, and at the demo's end re-arms for another round. All state lives in the run's
 * shell timeline, so settings must be read before arming.
 */
#include "shell/timeline.h"

#include "fx/3d/fx3d.h"
#include "fx/text/text.h"
#include "image/run.h"
#include "shell/shell.h"

namespace cl::shell {

namespace {
// Indexed by TimelineEffect, so the order must follow that enum.
constexpr const char* kNames[kTimelineEntries] = {
    "3d_bobs",     "dot_object", "vector_object", "logo",         "copper_bars",
    "raster_bars", "background", "starfield",     "scroller1",    "scroller2",
    "bottom_line", "top_line",   "info_pages",    "bouncing_bobs"};

// Scroller mask bit of a text entry, 0 for the others.
int text_mask(int i) {
  switch (i) {
    case kTlScroller1: return 1;
    case kTlScroller2: return 2;
    case kTlBottomLine: return 4;
    case kTlTopLine: return 8;
    default: return 0;
  }
}
}  // namespace

const char* timeline_entry_name(int i) {
  return (i >= 0 && i < kTimelineEntries) ? kNames[i] : "?";
}

// Returns a live reference into the settings, so assigning to it switches the effect. An index
// without its own case falls to bouncing_bobs.
int32_t& timeline_switch(int i) {
  Switches& s = cl::run().settings.sw;
  switch (i) {
    case kTl3dBobs: return s.bobs3d;
    case kTlDotObject: return s.dot_object;
    case kTlVectorObject: return s.vector_object;
    case kTlLogo: return s.logo;
    case kTlCopperBars: return s.copper_bars;
    case kTlRasterBars: return s.raster_bars;
    case kTlBackground: return s.background;
    case kTlStarfield: return s.starfield;
    case kTlScroller1: return s.scroller1;
    case kTlScroller2: return s.scroller2;
    case kTlBottomLine: return s.bottom_line;
    case kTlTopLine: return s.top_line;
    case kTlInfoPages: return s.info_pages;
    default: return s.bouncing_bobs;
  }
}

// Also clears the counters and restart marks, which arm_timeline() leaves as they are.
void reset_timeline() { cl::run().shell->timeline = Timeline{}; }

void arm_timeline() {
  using image::Block;
  Timeline& t = cl::run().shell->timeline;
  t.demo_length = cl::run().image.i32(Block::RGI, 8);
  t.second_length = cl::run().image.i32(Block::RGI, 12);
  t.time_display = cl::run().image.i32(Block::RGI, 16);
  for (int i = 0; i < kTimelineEntries; ++i) {
    TimelineEntry& e = t.entries[size_t(i)];
    // Entries are 8-byte pairs from offset 20: entry 13 has its start at 124 and its stop at 128.
    e.start_second = cl::run().image.i32(Block::RGI, uint32_t(20 + 8 * i));
    e.stop_second = cl::run().image.i32(Block::RGI, uint32_t(24 + 8 * i));
    e.waiting = timeline_switch(i);
  }
  for (int i = 0; i < kTimelineEntries; ++i) {
    TimelineEntry& e = t.entries[size_t(i)];
    if (e.waiting != 0 && e.start_second != 0) {
      timeline_switch(i) = 0;
      ++t.pending_starts;
      e.restart_mark = 1;
    }
  }
}

bool timeline_tick() {
  Timeline& t = cl::run().shell->timeline;
  ++t.frame_counter;
  // A second lasts second_length + 1 frames: with 59, the 60th tick gets past this line.
  if (t.frame_counter <= t.second_length) return false;
  t.frame_counter = 0;
  ++t.second;

  if (t.pending_starts != 0) {
    for (int i = 0; i < kTimelineEntries; ++i) {
      TimelineEntry& e = t.entries[size_t(i)];
      if (e.waiting > 0 && e.start_second == t.second) {
        --t.pending_starts;
        e.waiting = 0;
        timeline_switch(i) = 1;
        // A stop is armed only by a timed start; stop second 0 leaves the effect on.
        if (e.stop_second != 0) {
          ++t.armed_stops;
          e.stop_armed = 1;
        }
      }
    }
  }

  if (t.armed_stops != 0) {
    for (int i = 0; i < kTimelineEntries; ++i) {
      TimelineEntry& e = t.entries[size_t(i)];
      // Uses <=, so a stop at or before the start second switches the effect off in the tick that
      // started it.
      if (e.stop_armed && e.stop_second <= t.second) {
        --t.armed_stops;
        e.stop_armed = 0;
        switch (i) {
          case kTlLogo:
          case kTlBouncingBobs: timeline_switch(i) = -1; break;
          case kTlScroller1:
          case kTlScroller2:
            timeline_switch(i) = 0;
            fx::text::free_scrollers(text_mask(i));
            break;
          case kTlBottomLine:
            timeline_switch(i) = 0;
            if (cl::run().settings.bottom_scrolls) fx::text::free_scrollers(4);
            break;
          case kTlTopLine:
            timeline_switch(i) = 0;
            if (cl::run().settings.top_scrolls) fx::text::free_scrollers(8);
            break;
          default: timeline_switch(i) = 0; break;
        }
      }
    }
  }

  // Length 60 restarts on reaching second 61; zero or less never restarts.
  if (t.demo_length > 0 && t.demo_length < t.second) {
    t.second = 0;
    int mask = 0;
    for (int i = 0; i < kTimelineEntries; ++i) {
      if (!t.entries[size_t(i)].restart_mark) continue;
      // Must precede arm_timeline(), which takes waiting from the switch: an effect left at 0 by
      // its stop would not start again.
      timeline_switch(i) = 1;
      if (i == kTlBouncingBobs) fx::d3::bouncing_reset_fade();
      mask |= text_mask(i);
    }
    fx::text::create_scrollers(mask);
    arm_timeline();
    return true;
  }
  return false;
}

}  // namespace cl::shell
