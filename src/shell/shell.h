// Internal steps of the main line, exposed for tests and the info command.
#pragma once

#include <string>

#include "image/run.h"
#include "shell/player.h"
#include "shell/timeline.h"

namespace cl::shell {

// Reads the demo settings from the run's image in their fixed order, running the setup
// dialog and opening the screen (and starting the music) on the way.
// Returns false when the screen could not be opened, or when the setup
// dialog was closed (then *dialog_closed is set).
bool read_demo_settings(const RunOptions& opt, bool* dialog_closed = nullptr);
// Build step of every enabled effect, then arms the timeline.
void build_effects();
// Frame loop; returns the number of frames drawn.
int64_t frame_loop(const RunOptions& opt);
void shutdown_sequence(const RunOptions& opt);

// "Time: hh:mm:ss - FPS:n"
std::string time_display_text(int32_t second, int32_t fps);

// Setup dialog: returns 0 after "Start" or "Cancel", 1 when the window was closed.
int run_setup_dialog();

struct BuildState {
  bool built_3d = false;
  bool copper_built = false;
  bool bobs3d_built = false;
  bool movie_logo = false;
};

// The shell's part of the run (cl::run().shell).
struct RunState {
  Timeline timeline;
  BuildState build;
  int available_3d = 0;  // the 3D sprites could be started
};

}  // namespace cl::shell
