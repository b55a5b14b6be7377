/*
 * Runs small dialogs of gadgets, painted by the CPU into a plain pixel buffer and shown through an
 * SDL window, renderer and streaming texture. wait_event() renders, then passes SDL events to
 * handle(), which changes gadget state and says whether to repaint, until there is something to
 * report to the caller. Gadgets are known by their index in g_: focus, pressed button and open
 * list are all such indices, with -1 for none. An open drop-down list has a window and pixel
 * buffer of its own, so it can reach beyond the dialog, or is painted over the dialog when that
 * window cannot be made. Synthetic clicks and keys go through SDL's queue and so take the same
 * path as real ones.
 */
#include "platform/sdl/ui.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/sdl/sdl.h"

namespace cl::plat::ui {

namespace {

// Colours are 0xAARRGGBB, the layout of the ARGB8888 textures the buffers are copied to.
constexpr unsigned kFace = 0xFFF0F0F0u;
constexpr unsigned kText = 0xFF000000u;
constexpr unsigned kGreyText = 0xFF8D8D8Du;
constexpr unsigned kWhite = 0xFFFFFFFFu;
constexpr unsigned kAccent = 0xFF0078D7u;
constexpr unsigned kBorder = 0xFF7A7A7Au;
constexpr unsigned kButton = 0xFFE1E1E1u;
constexpr unsigned kButtonBorder = 0xFFADADADu;
constexpr unsigned kPressed = 0xFFCCE4F7u;
constexpr unsigned kFrameLine = 0xFFD5D5D5u;
// Height of a closed drop-down's box. The gadget's own h is larger: it includes the room for a
// list painted inside the dialog.
constexpr int kComboH = 21;
constexpr int kItemH = 15;
// The window id test clicks use for the open list, whatever window shows it.
constexpr unsigned kListTarget = 0xFFFFFFFEu;

// Tried in order, and the first that opens is used. With none, draw() falls back to the layer's
// built-in font.
const char* const kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};

// A view of a pixel buffer it does not own. Rows are packed, w pixels each without padding, so px
// must hold at least w * h values. Everything is drawn through fill() and blend(), which do the
// clipping.
struct Canvas {
  std::vector<unsigned>& px;
  int w, h;
  // Clips to the canvas first, so a rectangle partly or wholly outside is fine: x = -3 with rw =
  // 10 paints columns 0 to 6.
  void fill(int x, int y, int rw, int rh, unsigned c) {
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(w, x + rw), y1 = std::min(h, y + rh);
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) px[size_t(yy) * size_t(w) + size_t(xx)] = c;
  }
  void rect(int x, int y, int rw, int rh, unsigned c) {
    fill(x, y, rw, 1, c);
    fill(x, y + rh - 1, rw, 1, c);
    fill(x, y, 1, rh, c);
    fill(x + rw - 1, y, 1, rh, c);
  }
  // Sets every second pixel, counted from the left or top end of each side: a width of 5 gives
  // offsets 0, 2 and 4.
  void dotted(int x, int y, int rw, int rh, unsigned c) {
    for (int i = 0; i < rw; i += 2) {
      fill(x + i, y, 1, 1, c);
      fill(x + i, y + rh - 1, 1, 1, c);
    }
    for (int i = 0; i < rh; i += 2) {
      fill(x, y + i, 1, 1, c);
      fill(x + rw - 1, y + i, 1, 1, c);
    }
  }
  // Mixes c over the pixel with coverage a, from 0 (leaves it alone) to 255 (replaces it). Black
  // at a = 128 over a channel of 240 gives (0 * 128 + 240 * 127) / 255 = 119. The result is always
  // opaque.
  void blend(int x, int y, unsigned c, int a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    unsigned& d = px[size_t(y) * size_t(w) + size_t(x)];
    auto mix = [&](int sh) {
      int s = int((c >> sh) & 255), t = int((d >> sh) & 255);
      return unsigned((s * a + t * (255 - a)) / 255) << sh;
    };
    d = 0xFF000000u | mix(16) | mix(8) | mix(0);
  }
};

}  // namespace

// Lists the sizes of the first display in SDL's order. Refresh rate and pixel format are dropped,
// so one size can appear several times. Video is started only if it was not running, and then
// stopped again; if it cannot start, the list is empty.
std::vector<std::pair<int, int>> display_modes() {
  std::vector<std::pair<int, int>> out;
  bool inited = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  std::string why;
  if (!inited && !sdl::start_video(why)) return out;
  int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) == 0) out.emplace_back(m.w, m.h);
  }
  if (!inited) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return out;
}

Dialog::~Dialog() { close(); }

// On success the dialog holds one reference to SDL video, which close() gives back. Gadgets are
// not touched by open() or close(), so they may be added before or after.
bool Dialog::open(int client_w, int client_h, const std::string& title) {
  close();
  std::string why;
  if (!sdl::start_video(why)) {
    warn(why);
    return false;
  }
  w_ = client_w;
  h_ = client_h;
  pixels_.assign(size_t(w_) * size_t(h_), kFace);
  // Created hidden and shown only at the end, once renderer and font are set up.
  SDL_Window* win =
      SDL_CreateWindow(cp1252_to_utf8(title).c_str(), SDL_WINDOWPOS_CENTERED,
                       SDL_WINDOWPOS_CENTERED, w_, h_, SDL_WINDOW_HIDDEN | SDL_WINDOW_UTILITY);
  if (!win) {
    // close() gives the video reference back only when window_ is set, so this early exit has to
    // do it itself.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  window_ = win;
  window_id_ = SDL_GetWindowID(win);
  // SDL's software renderer (on the window surface) where GL would be drawn in software.
  SDL_Renderer* r =
      SDL_CreateRenderer(win, -1, sdl::surface_first(win) ? SDL_RENDERER_SOFTWARE : 0);
  // If the first choice of renderer fails, SDL's software one is the second try.
  if (!r) r = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  renderer_ = r;
  if (r)
    texture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w_, h_);
  if (!TTF_WasInit()) TTF_Init();
  for (const char* p : kFontPaths) {
    if ((font_ = TTF_OpenFont(p, 11)) != nullptr) break;
  }
  SDL_ShowWindow(win);
  SDL_RaiseWindow(win);
  return true;
}

// Can be called repeatedly, since each handle is tested and cleared. The order matters: textures
// go before their renderer, and the renderer before the window it draws to.
void Dialog::close() {
  close_list();
  if (font_) TTF_CloseFont(static_cast<TTF_Font*>(font_));
  font_ = nullptr;
  if (texture_) SDL_DestroyTexture(static_cast<SDL_Texture*>(texture_));
  if (renderer_) SDL_DestroyRenderer(static_cast<SDL_Renderer*>(renderer_));
  texture_ = renderer_ = nullptr;
  if (window_) {
    SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    window_ = nullptr;
    // Forget what was queued for the dialog, so the demo does not see it.
    SDL_PumpEvents();
    // The range from motion to wheel also takes in the button events that lie between them.
    // Pumping first brings in what the system still held back.
    SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
    SDL_FlushEvent(SDL_KEYDOWN);
    SDL_FlushEvent(SDL_KEYUP);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

// Returns the gadget's index. A negative id marks one that takes no input, such as a caption: it
// gets neither focus nor clicks. The first gadget with an id from 0 up receives the initial focus.
int Dialog::add(const Gadget& g) {
  g_.push_back(g);
  int i = int(g_.size()) - 1;
  if (focus_ < 0 && g.id >= 0) focus_ = i;
  return i;
}

// Gives the first match, or nullptr. The pointer leads into g_ itself, so changes show at the next
// render; do not keep it across add(), which may move the gadgets.
Gadget* Dialog::find(int id) {
  for (Gadget& g : g_)
    if (g.id == id) return &g;
  return nullptr;
}

// Searches backwards because later gadgets are painted over earlier ones. Disabled gadgets are
// found too; the callers deal with them.
int Dialog::hit(int x, int y) const {
  for (int i = int(g_.size()) - 1; i >= 0; --i) {
    const Gadget& g = g_[size_t(i)];
    if (g.id < 0) continue;
    int gh = g.kind == Kind::DropDown ? kComboH : g.h;
    if (x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + gh) return i;
  }
  return -1;
}

// Steps through the gadgets, wrapping at both ends, to the next one that is enabled and has an id.
// Without a focus it starts just outside the list, so the first step lands on the first or last
// gadget.
void Dialog::move_focus(int step) {
  int n = int(g_.size());
  if (n == 0) return;
  int i = focus_ < 0 ? (step > 0 ? -1 : n) : focus_;
  for (int k = 0; k < n; ++k) {
    // The second modulo keeps the index positive: with n = 5, going back from 0 gives (-1 + 5) % 5
    // = 4.
    i = ((i + step) % n + n) % n;
    const Gadget& g = g_[size_t(i)];
    if (g.id >= 0 && g.enabled) {
      focus_ = i;
      return;
    }
  }
}

// The common end of mouse and keyboard input. State changes before the event is returned, so the
// caller already reads the new value. A drop-down reports when its list opens or closes too,
// though the selection is unchanged.
Event Dialog::activate(int index) {
  Gadget& g = g_[size_t(index)];
  if (!g.enabled) return {};
  focus_ = index;
  switch (g.kind) {
    case Kind::CheckBox: g.checked = !g.checked; return {Event::GadgetEvent, g.id};
    case Kind::Button: return {Event::GadgetEvent, g.id};
    case Kind::DropDown:
      if (open_list_ == index)
        close_list();
      else
        open_list(index);
      return {Event::GadgetEvent, g.id};
    default: return {};
  }
}

// Places the list in desktop coordinates, below the box or above it, and limits it to whole rows
// that fit the display.
void Dialog::open_list(int index) {
  close_list();
  const Gadget& g = g_[size_t(index)];
  open_list_ = index;
  // Starting on the current selection means that Enter pressed at once keeps it.
  hover_item_ = g.selected;
  const int n = int(g.items.size());
  auto* win = static_cast<SDL_Window*>(window_);
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(win, &wx, &wy);
  int di = SDL_GetWindowDisplayIndex(win);
  if (di < 0) di = 0;
  SDL_Rect b{};
  // Usable bounds leave out panels and docks; the full display is the fallback.
  if (SDL_GetDisplayUsableBounds(di, &b) != 0 || b.w <= 0 || b.h <= 0) SDL_GetDisplayBounds(di, &b);
  // With no bounds at all, pretend there is endless room below the dialog, so the list opens
  // downwards at full length.
  if (b.w <= 0 || b.h <= 0) b = SDL_Rect{wx, wy, w_, 1 << 20};
  // All rows plus a border line at top and bottom. An empty list still gets the height of one row.
  const int want = std::max(1, n) * kItemH + 2;
  // One pixel up, so that the list's top border covers the box's bottom border.
  const int below_top = wy + g.y + kComboH - 1;
  const int below = b.y + b.h - below_top, above = wy + g.y + 1 - b.y;
  // Opens upwards only if the list does not fit below and there is more room above. Say the dialog
  // is at y = 500, the box at 100, the display ends at 768 and there are 20 items: want = 302,
  // below = 148, above = 601, so it goes up with all 20 rows, from y = 299.
  const bool up = want > below && above > below;
  const int room = std::max(up ? above : below, kItemH + 2);
  list_rows_ = std::max(1, (std::min(want, room) - 2) / kItemH);
  list_w_ = g.w;
  list_h_ = list_rows_ * kItemH + 2;
  const int py = up ? wy + g.y + 1 - list_h_ : below_top;
  SDL_Window* pop = SDL_CreateWindow("", wx + g.x, py, list_w_, list_h_,
                                     SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU |
                                         SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP);
  if (pop) {
    popup_window_ = pop;
    popup_id_ = SDL_GetWindowID(pop);
    SDL_Renderer* r =
        SDL_CreateRenderer(pop, -1, sdl::surface_first(pop) ? SDL_RENDERER_SOFTWARE : 0);
    if (!r) r = SDL_CreateRenderer(pop, -1, SDL_RENDERER_SOFTWARE);
    popup_renderer_ = r;
    if (r)
      popup_texture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         list_w_, list_h_);
    popup_pixels_.assign(size_t(list_w_) * size_t(list_h_), kWhite);
  } else {
    // No pop-up window to be had: the list lies over the dialog, cut by its window.
    list_h_ = g.h - kComboH + 1;
    // Here the gadget's h sets the limit: h = 100 gives (100 - 23) / 15 = 5 rows.
    list_rows_ = std::max(1, (g.h - kComboH - 2) / kItemH);
  }
  // Puts the selected item on the third row where the ends allow it: item 10 of 20 with 5 rows
  // gives a top of 8.
  list_top_ = std::clamp(g.selected - 2, 0, std::max(0, n - list_rows_));
}

// Leaves hover_item_ alone; the Enter key in handle() still reads it after this call.
void Dialog::close_list() {
  if (popup_texture_) SDL_DestroyTexture(static_cast<SDL_Texture*>(popup_texture_));
  if (popup_renderer_) SDL_DestroyRenderer(static_cast<SDL_Renderer*>(popup_renderer_));
  if (popup_window_) SDL_DestroyWindow(static_cast<SDL_Window*>(popup_window_));
  popup_texture_ = popup_renderer_ = popup_window_ = nullptr;
  popup_id_ = 0;
  popup_pixels_.clear();
  open_list_ = -1;
}

// Returns the item under a point, or -1. `inside` separates a point on the list's border or blank
// part (true) from one off the list (false), as a press there must not close it.
int Dialog::list_hit(unsigned id, int x, int y, bool& inside) const {
  inside = false;
  if (open_list_ < 0) return -1;
  const Gadget& g = g_[size_t(open_list_)];
  // Clicks for kListTarget and for the pop-up are already relative to the list. Without a pop-up,
  // those on the dialog are shifted by the list's place in it.
  if (id == kListTarget || popup_window_) {
    if (id != kListTarget && id != popup_id_) return -1;
  } else {
    if (id != window_id_) return -1;
    x -= g.x;
    y -= g.y + kComboH - 1;
  }
  inside = x >= 0 && x < list_w_ && y >= 0 && y < list_h_;
  if (!inside || y < 1) return -1;
  const int item = list_top_ + (y - 1) / kItemH;
  // The row test rejects the strip under the last whole row: with 5 rows, y = 76 gives row 5,
  // which is the bottom border.
  return item < int(g.items.size()) && (y - 1) / kItemH < list_rows_ ? item : -1;
}

// Changes state but draws nothing. `redraw` is only ever set to true here, so the caller must
// clear it beforehand. An empty Event means there is nothing to report.
Event Dialog::handle(const void* ev_ptr, bool& redraw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(ev_ptr);
  switch (e.type) {
    case SDL_QUIT: return {Event::Close, -1};
    case SDL_WINDOWEVENT:
      if (popup_id_ != 0 && e.window.windowID == popup_id_) {
        redraw = true;
        return {};
      }
      if (e.window.windowID != window_id_) return {};
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return {Event::Close, -1};
      if (e.window.event == SDL_WINDOWEVENT_MOVED) close_list();  // the list would stay behind
      redraw = true;
      return {};
    case SDL_MOUSEBUTTONDOWN: {
      if (e.button.button != SDL_BUTTON_LEFT) return {};
      int x = e.button.x, y = e.button.y;
      // An open list sees the press first, because it may lie over other gadgets.
      if (open_list_ >= 0) {
        bool inside = false;
        const int item = list_hit(e.button.windowID, x, y, inside);
        if (inside) {
          redraw = true;
          if (item < 0) return {};
          Gadget& g = g_[size_t(open_list_)];
          g.selected = item;
          close_list();
          return {Event::GadgetEvent, g.id};
        }
      }
      if (e.button.windowID != window_id_) {
        if (open_list_ >= 0) {  // a press elsewhere closes the list
          close_list();
          redraw = true;
        }
        return {};
      }
      redraw = true;
      if (open_list_ >= 0) {
        // A press on the open list's own box only closes it; going on to activate() would open it
        // again. A press elsewhere closes the list and still acts on the gadget it hits.
        int was = open_list_;
        close_list();
        if (hit(x, y) == was) return {};
      }
      int i = hit(x, y);
      if (i < 0) return {};
      // Buttons only go down here and act on release; the other kinds act on the press.
      if (g_[size_t(i)].kind == Kind::Button) {
        if (g_[size_t(i)].enabled) pressed_ = i;
        focus_ = g_[size_t(i)].enabled ? i : focus_;
        return {};
      }
      return activate(i);
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.windowID != window_id_ || e.button.button != SDL_BUTTON_LEFT) return {};
      int p = pressed_;
      // Cleared whatever the outcome, so the button comes up again. Releasing away from it cancels
      // the click.
      pressed_ = -1;
      redraw = true;
      if (p >= 0 && hit(e.button.x, e.button.y) == p) return activate(p);
      return {};
    }
    case SDL_MOUSEMOTION:
      if (open_list_ >= 0) {
        bool inside = false;
        const int item = list_hit(e.motion.windowID, e.motion.x, e.motion.y, inside);
        // Leaving the list keeps the last item highlighted, and moving within one row costs no
        // repaint.
        if (item >= 0 && item != hover_item_) {
          hover_item_ = item;
          redraw = true;
        }
      }
      return {};
    case SDL_MOUSEWHEEL:
      if (open_list_ >= 0) {
        const Gadget& g = g_[size_t(open_list_)];
        int rows = list_rows_;
        list_top_ = std::clamp(list_top_ - e.wheel.y, 0, std::max(0, int(g.items.size()) - rows));
        redraw = true;
      }
      return {};
    case SDL_KEYDOWN: {
      // Id 0 means that no window had the keyboard focus; such keys are accepted.
      if (e.key.windowID != 0 && e.key.windowID != window_id_) return {};
      redraw = true;
      SDL_Keycode k = e.key.keysym.sym;
      // While the list is open it takes all keys, so Tab, Enter and Escape do not reach the
      // dialog.
      if (open_list_ >= 0) {
        Gadget& g = g_[size_t(open_list_)];
        int n = int(g.items.size()), rows = list_rows_;
        if (k == SDLK_ESCAPE) {
          close_list();
          return {};
        }
        if (k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_SPACE) {
          close_list();
          // With nothing highlighted the selection stays, but the event is reported all the same.
          if (hover_item_ >= 0 && hover_item_ < n) g.selected = hover_item_;
          return {Event::GadgetEvent, g.id};
        }
        if ((k == SDLK_DOWN || k == SDLK_UP) && n > 0) {
          hover_item_ = std::clamp(hover_item_ + (k == SDLK_DOWN ? 1 : -1), 0, n - 1);
          // Scrolls just enough to keep the highlight visible: with 5 rows from item 0, moving to
          // item 5 sets the top to 1.
          if (hover_item_ < list_top_) list_top_ = hover_item_;
          if (hover_item_ >= list_top_ + rows) list_top_ = hover_item_ - rows + 1;
        }
        return {};
      }
      if (k == SDLK_TAB) {
        move_focus((e.key.keysym.mod & KMOD_SHIFT) ? -1 : 1);
        return {};
      }
      // Enter and Escape act on the gadgets with default_id and cancel_id, whichever has the
      // focus.
      if (k == SDLK_RETURN || k == SDLK_KP_ENTER) {
        for (size_t i = 0; i < g_.size(); ++i)
          if (g_[i].id == default_id) return activate(int(i));
        return {};
      }
      if (k == SDLK_ESCAPE) {
        for (size_t i = 0; i < g_.size(); ++i)
          if (g_[i].id == cancel_id) return activate(int(i));
        return {};
      }
      if (focus_ < 0) return {};
      Gadget& g = g_[size_t(focus_)];
      if (k == SDLK_SPACE) return activate(focus_);
      if (g.kind == Kind::DropDown &&
          (k == SDLK_DOWN || k == SDLK_UP || k == SDLK_HOME || k == SDLK_END)) {
        int n = int(g.items.size());
        if (n == 0) return {};
        int s = g.selected;
        if (k == SDLK_DOWN) s = std::min(n - 1, s + 1);
        if (k == SDLK_UP) s = std::max(0, s - 1);
        if (k == SDLK_HOME) s = 0;
        if (k == SDLK_END) s = n - 1;
        // At either end of the items nothing changes, so nothing is reported.
        if (s != g.selected) {
          g.selected = s;
          return {Event::GadgetEvent, g.id};
        }
      }
      return {};
    }
    default: return {};
  }
}

// Renders first, so changes the caller made between calls become visible. Returns Close when no
// window is open.
Event Dialog::wait_event() {
  render();
  while (window_) {
    SDL_Event e;
    // The timeout lets the loop look at window_ again even when no events come.
    if (!SDL_WaitEventTimeout(&e, 100)) continue;
    bool redraw = false;
    Event r = handle(&e, redraw);
    // A gadget that was disabled in the meantime never reports.
    if (redraw || r.type != Event::None) render();
    if (r.type != Event::None) return r;
  }
  return {Event::Close, -1};
}

namespace {

// A left click (press and release) at (x, y) in the window `id`.
void push_left_click(Uint32 id, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

}  // namespace

// Takes dialog coordinates. The release is needed as well, since buttons act on it.
void Dialog::push_click(int x, int y) { push_left_click(window_id_, x, y); }
// Takes coordinates from the list's top-left corner, with or without a pop-up: the third visible
// row is y = 31 to 45.
void Dialog::push_list_click(int x, int y) { push_left_click(kListTarget, x, y); }

// Sends no key-up, which handle() ignores anyway, and no modifiers, so Tab moves forwards.
void Dialog::push_key(int sdl_keycode) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window_id_;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sdl_keycode;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sdl_keycode);
  SDL_PushEvent(&e);
}

void Dialog::push_close() {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id_;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

void Dialog::render() {
  if (!window_) return;
  draw();
  auto* r = static_cast<SDL_Renderer*>(renderer_);
  auto* t = static_cast<SDL_Texture*>(texture_);
  if (!r || !t) return;
  // The pitch is in bytes: four per pixel, rows packed as in Canvas.
  SDL_UpdateTexture(t, nullptr, pixels_.data(), w_ * 4);
  SDL_RenderClear(r);
  SDL_RenderCopy(r, t, nullptr, nullptr);
  SDL_RenderPresent(r);
  auto* pr = static_cast<SDL_Renderer*>(popup_renderer_);
  auto* pt = static_cast<SDL_Texture*>(popup_texture_);
  if (pr && pt) {
    SDL_UpdateTexture(pt, nullptr, popup_pixels_.data(), list_w_ * 4);
    SDL_RenderClear(pr);
    SDL_RenderCopy(pr, pt, nullptr, nullptr);
    SDL_RenderPresent(pr);
  }
}

// Repaints everything from the gadgets' state, in the order they were added, with the open list
// last so that it lies on top.
void Dialog::draw() {
  Canvas c{pixels_, w_, h_};
  Canvas* cur = &c;  // where text goes: the dialog, or the list's own window
  c.fill(0, 0, w_, h_, kFace);
  TTF_Font* font = static_cast<TTF_Font*>(font_);

  auto text_width = [&](const std::string& s) {
    int tw = 0, th = 0;
    if (font && TTF_SizeUTF8(font, cp1252_to_utf8(s).c_str(), &tw, &th) == 0) return tw;
    return int(s.size()) * 6;
  };
  // Text with its top-left corner at (x, y), clipped to the rectangle.
  auto text = [&](const std::string& s, int x, int y, unsigned colour, int cx0 = 0,
                  int cx1 = 1 << 20) {
    if (s.empty()) return;
    if (!font) {
      // No TrueType font: the layer's own 8 x 8 font, drawn through a scratch sprite.
      int sw = int(s.size()) * kTextCellW;
      int sp = sprite_create(sw, kTextCellH);
      if (!sp) return;
      buffer_select(sp);
      // The layer keeps red in the low byte, so red and blue change places: 0xFF0078D7 becomes
      // 0xD77800.
      text_colour(int32_t(((colour >> 16) & 255) | (colour & 0xFF00) | ((colour & 255) << 16)));
      // Near-black serves as the transparent colour; plain black would be lost as background when
      // the text itself is black.
      text_background(0x010101);
      text_position(0, 0);
      text_draw(s);
      const Surface* ss = sprite_surface(sp);
      for (int yy = 0; ss && yy < ss->h; ++yy)
        for (int xx = 0; xx < ss->w; ++xx)
          if ((ss->at(xx, yy) & 0xFFFFFF) != 0x010101 && x + xx >= cx0 && x + xx < cx1)
            cur->blend(x + xx, y + yy + 2, colour, 255);
      // Turns the layer's drawing away from the sprite before the sprite is freed.
      buffer_select(-1);
      sprite_free(sp);
      return;
    }
    // Rendered in white because only the alpha is used; blend() brings in the real colour.
    SDL_Color fg{255, 255, 255, 255};
    SDL_Surface* surf = TTF_RenderUTF8_Blended(font, cp1252_to_utf8(s).c_str(), fg);
    if (!surf) return;
    SDL_Surface* conv = SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(surf);
    if (!conv) return;
    SDL_LockSurface(conv);
    for (int yy = 0; yy < conv->h; ++yy) {
      // Rows are found by pitch, as SDL may pad them beyond the width.
      const auto* row = reinterpret_cast<const uint32_t*>(
          static_cast<const uint8_t*>(conv->pixels) + size_t(yy) * size_t(conv->pitch));
      for (int xx = 0; xx < conv->w; ++xx)
        if (x + xx >= cx0 && x + xx < cx1) cur->blend(x + xx, y + yy, colour, int(row[xx] >> 24));
    }
    SDL_UnlockSurface(conv);
    SDL_FreeSurface(conv);
  };
  const int line_h = font ? TTF_FontHeight(font) : 12;

  for (size_t i = 0; i < g_.size(); ++i) {
    const Gadget& g = g_[i];
    const bool focused = int(i) == focus_;
    const unsigned tc = g.enabled ? kText : kGreyText;
    switch (g.kind) {
      case Kind::Frame: {
        int ty = g.y + line_h / 2;
        // The top line runs through the middle of the caption, and the height is cut to match, so
        // the bottom stays at g.y + g.h. The fill below then opens a gap in the line for the text.
        c.rect(g.x, ty, g.w, g.h - (ty - g.y), kFrameLine);
        int tw = text_width(g.text);
        c.fill(g.x + 6, g.y, tw + 4, line_h, kFace);
        text(g.text, g.x + 8, g.y, kText);
        break;
      }
      case Kind::Label: text(g.text, g.x, g.y + (g.h - line_h) / 2, tc, g.x, g.x + g.w); break;
      case Kind::CheckBox: {
        int by = g.y + (g.h - 13) / 2;
        c.fill(g.x, by, 13, 13, g.enabled ? kWhite : kFace);
        c.rect(g.x, by, 13, 13, g.enabled ? 0xFF333333u : 0xFFBCBCBCu);
        if (g.checked) {
          unsigned m = g.enabled ? kText : kGreyText;
          // The tick as column and top row within the box, two pixels high each: down for three
          // columns, then up for four.
          const int pts[][2] = {{3, 6}, {4, 7}, {5, 8}, {6, 7}, {7, 6}, {8, 5}, {9, 4}};
          for (auto& p : pts) c.fill(g.x + p[0], by + p[1], 1, 2, m);
        }
        text(g.text, g.x + 18, g.y + (g.h - line_h) / 2, tc);
        if (focused)
          c.dotted(g.x + 16, g.y + (g.h - line_h) / 2, text_width(g.text) + 4, line_h, 0xFF000000u);
        break;
      }
      case Kind::Button: {
        bool down = int(i) == pressed_;
        c.fill(g.x, g.y, g.w, g.h, down ? kPressed : kButton);
        c.rect(g.x, g.y, g.w, g.h, focused ? kAccent : kButtonBorder);
        if (focused) c.rect(g.x + 1, g.y + 1, g.w - 2, g.h - 2, kAccent);
        int tw = text_width(g.text);
        text(g.text, g.x + (g.w - tw) / 2, g.y + (g.h - line_h) / 2, tc);
        break;
      }
      case Kind::DropDown: {
        c.fill(g.x, g.y, g.w, kComboH, g.enabled ? kWhite : kFace);
        c.rect(g.x, g.y, g.w, kComboH, focused ? kAccent : kBorder);
        // The highlight moves to the list while that is open. When it is shown here, the text
        // turns white to stand out from it.
        if (focused && open_list_ < 0) c.fill(g.x + 2, g.y + 2, g.w - 20, kComboH - 4, kAccent);
        if (g.selected >= 0 && g.selected < int(g.items.size()))
          text(g.items[size_t(g.selected)], g.x + 4, g.y + (kComboH - line_h) / 2,
               focused && open_list_ < 0 ? kWhite : tc, g.x, g.x + g.w - 18);
        // Arrow
        int ax = g.x + g.w - 13, ay = g.y + 8;
        // Rows of 7, 5, 3 and 1 pixels form a triangle pointing down.
        for (int k = 0; k < 4; ++k) c.fill(ax + k, ay + k, 7 - 2 * k, 1, 0xFF404040u);
        break;
      }
    }
  }
  // The open list: in its own window, or over everything else in the dialog.
  if (open_list_ >= 0) {
    const Gadget& g = g_[size_t(open_list_)];
    // Without a pop-up the buffer behind pc is empty and must not be drawn on; lc then refers to
    // the dialog's canvas.
    Canvas pc{popup_pixels_, list_w_, list_h_};
    const bool own = popup_window_ != nullptr;
    Canvas& lc = own ? pc : c;
    const int ox = own ? 0 : g.x, oy = own ? 0 : g.y + kComboH - 1;
    cur = &lc;
    lc.fill(ox, oy, list_w_, list_h_, kWhite);
    lc.rect(ox, oy, list_w_, list_h_, kBorder);
    const int rows = list_rows_, n = int(g.items.size());
    for (int r = 0; r < rows && list_top_ + r < n; ++r) {
      int item = list_top_ + r;
      int iy = oy + 1 + r * kItemH;
      bool hl = item == hover_item_;
      if (hl) lc.fill(ox + 1, iy, list_w_ - 2, kItemH, kAccent);
      text(g.items[size_t(item)], ox + 4, iy + (kItemH - line_h) / 2, hl ? kWhite : kText, ox,
           ox + list_w_ - 6);
    }
    if (n > rows) {  // a thin scroll indicator
      int track = list_h_ - 2;
      // The thumb's length is the visible share, at least 6 pixels: 5 of 20 rows on a track of 75
      // give 18. At the last top position, 15, it starts 57 down and ends exactly at the track's
      // end.
      int th = std::max(6, track * rows / n);
      int ty = oy + 1 + (track - th) * list_top_ / std::max(1, n - rows);
      lc.fill(ox + list_w_ - 4, ty, 2, th, 0xFFA0A0A0u);
    }
    // pc ends with this block, so cur must not go on pointing at it.
    cur = &c;
  }
}

}  // namespace cl::plat::ui
