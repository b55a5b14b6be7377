/*
 * Offers the display modes as a drop-down list and stores the viewer's choice in the run's screen
 * block. The mode list is first reduced to sizes and labels that share one index, so the selected
 * row leads straight back to a width and height. The dialog then starts from the block's current
 * mode and size, and handles events until Start, Cancel or a window close. Only Start writes the
 * block; a close is told apart by the return value 1.
 */
#include "shell/dialog.h"

#include "image/run.h"
#include "platform/platform.h"
#include "platform/sdl/ui.h"
#include "shell/shell.h"

namespace cl::shell {

using image::Block;

ResolutionList build_resolution_list(const std::vector<std::pair<int, int>>& modes, int scr_w,
                                     int scr_h) {
  ResolutionList r;
  for (size_t i = 0; i < modes.size() && r.sizes.size() < 52; ++i) {
    // Only neighbours are compared: 640x480, 640x480, 800x600, 640x480 gives three entries, the
    // last size appearing again. The limit of 52 counts entries kept, not modes read.
    if (i == 0 || modes[i] != modes[i - 1]) r.sizes.push_back(modes[i]);
  }
  bool have_best = false;
  bool have_match = false;
  for (size_t j = 0; j < r.sizes.size(); ++j) {
    auto [w, h] = r.sizes[j];
    std::string t = std::to_string(w) + " x " + std::to_string(h);
    if (w == 400 && h == 300) t += " (Best Windowed)";
    if (w == 640 && h == 480) t += " (Best Fullscreen)";
    r.items.push_back(t);
    // A screen match found earlier is not displaced by 400 x 300, while a later match replaces it.
    // With 400x300, 640x480 and a 640x480 screen, preselect goes from 0 to 1.
    if (w == 400 && h == 300 && !have_best && !have_match) {
      r.preselect = int(j);
      have_best = true;
    }
    if (w == scr_w && h == scr_h) {
      r.preselect = int(j);
      have_match = true;
    }
  }
  return r;
}

int run_setup_dialog_on(const std::vector<std::pair<int, int>>& modes,
                        void (*prepare)(plat::ui::Dialog&)) {
  using plat::ui::Gadget;
  using plat::ui::Kind;
  const int mode = cl::run().image.i32(Block::SCR, 12);
  ResolutionList list = build_resolution_list(modes, cl::run().image.i32(Block::SCR, 16),
                                              cl::run().image.i32(Block::SCR, 20));

  auto gadget = [](Kind k, int id, int x, int y, int w, int h, const char* text) {
    Gadget g;
    g.kind = k;
    g.id = id;
    g.x = x;
    g.y = y;
    g.w = w;
    g.h = h;
    g.text = text;
    return g;
  };
  plat::ui::Dialog d;
  // Returning 0 here lets the caller carry on with the block unchanged.
  if (!d.open(300, 119, cl::run().image.text(Block::SCR, 36, 20))) {
    plat::warn("SCR", "screen.setup_dialog",
               "cannot open the setup dialog; playing with the image's screen settings");
    return 0;
  }
  d.add(gadget(Kind::Frame, -1, 10, 7, 281, 108, "Setup"));
  d.add(gadget(Kind::Label, -1, 20, 33, 100, 20, "Screen Resulotion:"));
  Gadget lg = gadget(Kind::DropDown, kGadgetList, 120, 30, 160, 100, "");
  lg.items = list.items;
  lg.selected = list.items.empty() ? -1 : list.preselect;
  d.add(lg);
  d.add(gadget(Kind::CheckBox, kGadgetWindowed, 20, 60, 80, 20, "Windowed"));
  d.add(gadget(Kind::CheckBox, kGadgetLowQuality, 20, 80, 80, 20, "Low Quality"));
  d.add(gadget(Kind::Button, kGadgetCancel, 120, 75, 70, 22, "Cancel"));
  d.add(gadget(Kind::Button, kGadgetStart, 208, 75, 70, 22, "Start"));
  d.default_id = kGadgetStart;
  d.cancel_id = kGadgetCancel;

  Gadget* windowed = d.find(kGadgetWindowed);
  Gadget* low = d.find(kGadgetLowQuality);
  // Stored mode 0 means windowed; Start writes the box back with the same inversion.
  windowed->checked = mode == 0;
  low->enabled = !windowed->checked;
  if (prepare) prepare(d);

  int result = 0;
  while (true) {
    plat::ui::Event e = d.wait_event();
    if (e.type == plat::ui::Event::Close) {
      result = 1;
      break;
    }
    if (e.id == kGadgetCancel) break;
    if (e.id == kGadgetStart) {
      cl::run().image.set_i32(Block::SCR, 12, windowed->checked ? 0 : 1);
      const Gadget* lst = d.find(kGadgetList);
      // An empty list has selection -1, so the block then keeps its size and only the mode is
      // written.
      if (lst->selected >= 0 && lst->selected < int(list.sizes.size())) {
        cl::run().image.set_i32(Block::SCR, 16, list.sizes[size_t(lst->selected)].first);
        cl::run().image.set_i32(Block::SCR, 20, list.sizes[size_t(lst->selected)].second);
      }
      break;
    }
    // Low Quality can be chosen only for full screen, so its state follows the Windowed box after
    // each event that does not end the loop.
    low->enabled = !windowed->checked;
    plat::sleep_ms(1);
  }
  if (result == 0 && low->checked) cl::run().settings.screen_depth = 16;
  d.close();
  plat::sleep_ms(10);
  return result;
}

int run_setup_dialog() { return run_setup_dialog_on(plat::ui::display_modes()); }

}  // namespace cl::shell
