// The timeline: switches effects on and off at timeline seconds and restarts the demo.
#pragma once

#include <array>
#include <cstdint>

namespace cl::shell {

enum TimelineEffect : int {
  kTl3dBobs,
  kTlDotObject,
  kTlVectorObject,
  kTlLogo,
  kTlCopperBars,
  kTlRasterBars,
  kTlBackground,
  kTlStarfield,
  kTlScroller1,
  kTlScroller2,
  kTlBottomLine,
  kTlTopLine,
  kTlInfoPages,
  kTlBouncingBobs,
  kTimelineEntries
};

struct TimelineEntry {
  int32_t start_second = 0;
  int32_t stop_second = 0;
  int32_t waiting = 0;
  int32_t stop_armed = 0;
  int16_t restart_mark = 0;
};

struct Timeline {
  int32_t second_length = 0;
  int32_t demo_length = 0;
  int32_t time_display = 0;
  int32_t frame_counter = 0;
  int32_t second = 0;
  int32_t pending_starts = 0;
  int32_t armed_stops = 0;
  std::array<TimelineEntry, kTimelineEntries> entries{};
};

const char* timeline_entry_name(int i);
int32_t& timeline_switch(int i);  // the effect switch an entry drives

void reset_timeline();
void arm_timeline();
// Once per frame. Returns true when the demo restarted in this tick.
bool timeline_tick();

}  // namespace cl::shell
