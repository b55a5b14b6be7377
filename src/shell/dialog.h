// The setup dialog: resolution, windowed or full screen, low quality.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cl::plat::ui {
class Dialog;
}

namespace cl::shell {

struct ResolutionList {
  std::vector<std::pair<int, int>> sizes;  // at most 52
  std::vector<std::string> items;          // "640 x 480 (Best Fullscreen)"
  int preselect = 0;
};

// Collapses consecutive equal sizes, keeps at most 52, and finds the
// preselection: an entry equal to the screen block's size (the last such),
// else the first 400 x 300 entry, else entry 0.
ResolutionList build_resolution_list(const std::vector<std::pair<int, int>>& modes, int scr_w,
                                     int scr_h);

// Runs the dialog on `modes` over the run's screen block (cl::run().image). Returns 0 after
// "Start" or "Cancel" (having written the block and cl::run().settings.screen_depth),
// 1 when the window was closed. `prepare`, when given, is called with the
// open dialog before its event loop (tests queue their input there).
int run_setup_dialog_on(const std::vector<std::pair<int, int>>& modes,
                        void (*prepare)(plat::ui::Dialog&) = nullptr);

// Gadget identifiers.
enum DialogGadget {
  kGadgetList = 0,
  kGadgetLowQuality = 1,
  kGadgetWindowed = 2,
  kGadgetCancel = 3,
  kGadgetStart = 4
};

}  // namespace cl::shell
