// A small dialog toolkit: one decorated window with a few classic gadgets
// (group frame, label, drop-down list, check box, flat push button), drawn
// by the platform layer and driven by mouse and keyboard.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cl::plat::ui {

enum class Kind { Frame, Label, DropDown, CheckBox, Button };

struct Gadget {
  Kind kind = Kind::Label;
  int id = -1;  // -1: no events (frames and labels)
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
  std::vector<std::string> items;  // drop-down entries
  int selected = -1;               // drop-down selection
  bool checked = false;
  bool enabled = true;
};

struct Event {
  enum Type { None, Close, GadgetEvent } type = None;
  int id = -1;
};

// The display's modes as (width, height), in the order the system reports them.
std::vector<std::pair<int, int>> display_modes();

class Dialog {
 public:
  Dialog() = default;
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Opens a decorated, centred utility window with a close box.
  bool open(int client_w, int client_h, const std::string& title);
  void close();
  bool is_open() const { return window_ != nullptr; }

  int add(const Gadget& g);  // returns the gadget's index
  Gadget* find(int id);

  // Waits for the next event: the window's close box, or a gadget that was
  // clicked, toggled or changed (keyboard included). Redraws as needed.
  Event wait_event();
  // Draws the dialog into its window.
  void render();
  // The client area as 0xAARRGGBB pixels after the last render (for tests and screenshots).
  const std::vector<unsigned>& pixels() const { return pixels_; }
  int width() const { return w_; }
  int height() const { return h_; }
  int focus() const { return focus_; }

  // Enter presses the gadget `default_id`, Escape the gadget `cancel_id`.
  int default_id = -1;
  int cancel_id = -1;

  // The open drop-down list: a pop-up window of its own below the box (above
  // when there is more room there), as tall as its entries or the screen allows,
  // scrolling past that.
  bool list_open() const { return open_list_ >= 0; }
  bool list_has_window() const { return popup_window_ != nullptr; }
  int list_width() const { return list_w_; }
  int list_height() const { return list_h_; }
  int list_rows() const { return list_rows_; }
  int list_top() const { return list_top_; }
  const std::vector<unsigned>& list_pixels() const { return popup_pixels_; }

  // Test hooks: queue synthetic input for this window.
  void push_click(int x, int y);
  // A click at (x, y) inside the open list, in the list's own coordinates.
  void push_list_click(int x, int y);
  void push_key(int sdl_keycode);
  void push_close();

 private:
  Event handle(const void* sdl_event, bool& redraw);
  Event activate(int index);
  void open_list(int index);
  void close_list();
  // The entry under (x, y) of window `id`: -1 on no entry; `inside` tells
  // whether the point lies on the open list at all.
  int list_hit(unsigned id, int x, int y, bool& inside) const;
  void move_focus(int step);
  int hit(int x, int y) const;
  void draw();

  void* window_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  void* font_ = nullptr;
  unsigned window_id_ = 0;
  int w_ = 0, h_ = 0;
  std::vector<Gadget> g_;
  std::vector<unsigned> pixels_;
  int focus_ = -1;
  int open_list_ = -1;  // index of the drop-down whose list is open
  int list_top_ = 0;    // first visible item of the open list
  int hover_item_ = -1;
  int pressed_ = -1;              // button shown pressed while the mouse is down
  void* popup_window_ = nullptr;  // the open list's window (none: drawn over the dialog)
  void* popup_renderer_ = nullptr;
  void* popup_texture_ = nullptr;
  unsigned popup_id_ = 0;
  int list_w_ = 0, list_h_ = 0, list_rows_ = 0;
  std::vector<unsigned> popup_pixels_;
};

}  // namespace cl::plat::ui
