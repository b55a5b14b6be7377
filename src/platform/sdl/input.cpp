// Windows virtual-key codes from SDL's key and button events, fed to the
// shared key latch (keys.cpp) by the SDL back end's event pump. Letters follow
// the keyboard layout (the key that types "a" is VK 'A', as on Windows); every
// other key is mapped by its position.
#include <SDL.h>

#include <array>
#include <cstdint>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/sdl/sdl.h"

namespace cl::plat {

namespace {

constexpr int kMouse = -2;

struct VkMap {
  int primary = -1;    // SDL scancode, kMouse or -1
  int secondary = -1;  // the other key of a left/right pair (shift, control, ...)
};

constexpr std::array<VkMap, 256> make_table() {
  std::array<VkMap, 256> t{};
  auto set = [&](int vk, int a, int b = -1) { t[size_t(vk)] = VkMap{a, b}; };
  // Mouse buttons: 1 left, 2 right, 4 middle, 5 and 6 the extra buttons.
  set(0x01, kMouse);
  set(0x02, kMouse);
  set(0x04, kMouse);
  set(0x05, kMouse);
  set(0x06, kMouse);
  set(0x08, SDL_SCANCODE_BACKSPACE);
  set(0x09, SDL_SCANCODE_TAB);
  set(0x0C, SDL_SCANCODE_CLEAR);
  set(0x0D, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER);
  set(0x10, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
  set(0x11, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
  set(0x12, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
  set(0x13, SDL_SCANCODE_PAUSE);
  set(0x14, SDL_SCANCODE_CAPSLOCK);
  set(0x1B, SDL_SCANCODE_ESCAPE);
  set(0x20, SDL_SCANCODE_SPACE);
  set(0x21, SDL_SCANCODE_PAGEUP);
  set(0x22, SDL_SCANCODE_PAGEDOWN);
  set(0x23, SDL_SCANCODE_END);
  set(0x24, SDL_SCANCODE_HOME);
  set(0x25, SDL_SCANCODE_LEFT);
  set(0x26, SDL_SCANCODE_UP);
  set(0x27, SDL_SCANCODE_RIGHT);
  set(0x28, SDL_SCANCODE_DOWN);
  set(0x2C, SDL_SCANCODE_PRINTSCREEN);
  set(0x2D, SDL_SCANCODE_INSERT);
  set(0x2E, SDL_SCANCODE_DELETE);
  set(0x30, SDL_SCANCODE_0);
  for (int i = 1; i <= 9; ++i) set(0x30 + i, SDL_SCANCODE_1 + i - 1);
  for (int i = 0; i < 26; ++i) set(0x41 + i, SDL_SCANCODE_A + i);
  set(0x5B, SDL_SCANCODE_LGUI);
  set(0x5C, SDL_SCANCODE_RGUI);
  set(0x5D, SDL_SCANCODE_APPLICATION);
  set(0x60, SDL_SCANCODE_KP_0);
  for (int i = 1; i <= 9; ++i) set(0x60 + i, SDL_SCANCODE_KP_1 + i - 1);
  set(0x6A, SDL_SCANCODE_KP_MULTIPLY);
  set(0x6B, SDL_SCANCODE_KP_PLUS);
  set(0x6C, SDL_SCANCODE_KP_COMMA);
  set(0x6D, SDL_SCANCODE_KP_MINUS);
  set(0x6E, SDL_SCANCODE_KP_PERIOD);
  set(0x6F, SDL_SCANCODE_KP_DIVIDE);
  for (int i = 0; i < 12; ++i) set(0x70 + i, SDL_SCANCODE_F1 + i);   // F1..F12
  for (int i = 0; i < 12; ++i) set(0x7C + i, SDL_SCANCODE_F13 + i);  // F13..F24
  set(0x90, SDL_SCANCODE_NUMLOCKCLEAR);
  set(0x91, SDL_SCANCODE_SCROLLLOCK);
  set(0xA0, SDL_SCANCODE_LSHIFT);
  set(0xA1, SDL_SCANCODE_RSHIFT);
  set(0xA2, SDL_SCANCODE_LCTRL);
  set(0xA3, SDL_SCANCODE_RCTRL);
  set(0xA4, SDL_SCANCODE_LALT);
  set(0xA5, SDL_SCANCODE_RALT);
  // US-layout punctuation (the OEM codes).
  set(0xBA, SDL_SCANCODE_SEMICOLON);
  set(0xBB, SDL_SCANCODE_EQUALS);
  set(0xBC, SDL_SCANCODE_COMMA);
  set(0xBD, SDL_SCANCODE_MINUS);
  set(0xBE, SDL_SCANCODE_PERIOD);
  set(0xBF, SDL_SCANCODE_SLASH);
  set(0xC0, SDL_SCANCODE_GRAVE);
  set(0xDB, SDL_SCANCODE_LEFTBRACKET);
  set(0xDC, SDL_SCANCODE_BACKSLASH);
  set(0xDD, SDL_SCANCODE_RIGHTBRACKET);
  set(0xDE, SDL_SCANCODE_APOSTROPHE);
  return t;
}

constexpr std::array<VkMap, 256> kTable = make_table();

constexpr bool is_letter_vk(int vk) { return vk >= 0x41 && vk <= 0x5A; }

// The virtual keys a key press stands for (at most three: e.g. VK_SHIFT and
// VK_LSHIFT for the left shift key).
constexpr int kMaxVks = 3;
struct VkSet {
  uint8_t vk[kMaxVks] = {0, 0, 0};
  int n = 0;
  void add(int v) {
    if (v <= 0 || v > 255 || n == kMaxVks) return;
    for (int i = 0; i < n; ++i)
      if (vk[i] == v) return;
    vk[n++] = uint8_t(v);
  }
};

// Reverse table: scancode -> the non-letter virtual keys mapped to it.
struct Reverse {
  std::array<VkSet, SDL_NUM_SCANCODES> of{};
  Reverse() {
    for (int vk = 1; vk < 256; ++vk) {
      if (is_letter_vk(vk)) continue;
      for (int sc : {kTable[size_t(vk)].primary, kTable[size_t(vk)].secondary})
        if (sc >= 0 && sc < SDL_NUM_SCANCODES) of[size_t(sc)].add(vk);
    }
  }
};

struct State {
  std::array<VkSet, SDL_NUM_SCANCODES> held{};  // what each held scancode counted
};

const Reverse& reverse() {
  static const Reverse r;
  return r;
}

State g;

VkSet vks_of_key(const SDL_Keysym& ks) {
  VkSet s;
  const int sc = int(ks.scancode);
  if (sc < 0 || sc >= SDL_NUM_SCANCODES) return s;
  if (ks.sym >= SDLK_a && ks.sym <= SDLK_z) {
    s.add(0x41 + int(ks.sym - SDLK_a));
  } else if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    // A letter position that types no letter in this layout: keep the position.
    s.add(0x41 + (sc - SDL_SCANCODE_A));
  }
  const VkSet& r = reverse().of[size_t(sc)];
  for (int i = 0; i < r.n; ++i) s.add(r.vk[i]);
  return s;
}

int vk_of_button(int button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0x01;
    case SDL_BUTTON_RIGHT: return 0x02;
    case SDL_BUTTON_MIDDLE: return 0x04;
    case SDL_BUTTON_X1: return 0x05;
    case SDL_BUTTON_X2: return 0x06;
    default: return 0;
  }
}

}  // namespace

int vk_to_sdl_scancode(int vk) {
  if (vk < 0 || vk > 255) return -1;
  return kTable[size_t(vk)].primary;
}

namespace sdl {

void input_event(const void* sdl_event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  switch (e.type) {
    case SDL_KEYDOWN: {
      const int sc = int(e.key.keysym.scancode);
      if (sc < 0 || sc >= SDL_NUM_SCANCODES) return;
      if (g.held[size_t(sc)].n > 0) {
        // Auto-repeat (or a second down without an up): already counted.
        for (int i = 0; i < g.held[size_t(sc)].n; ++i) detail::key_latch(g.held[size_t(sc)].vk[i]);
        return;
      }
      VkSet s = vks_of_key(e.key.keysym);
      g.held[size_t(sc)] = s;
      for (int i = 0; i < s.n; ++i) detail::key_press(s.vk[i]);
      break;
    }
    case SDL_KEYUP: {
      const int sc = int(e.key.keysym.scancode);
      if (sc < 0 || sc >= SDL_NUM_SCANCODES) return;
      VkSet& s = g.held[size_t(sc)];
      for (int i = 0; i < s.n; ++i) detail::key_release(s.vk[i]);
      s = VkSet{};
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int vk = vk_of_button(e.button.button);
      if (vk == 0) return;
      detail::key_set(vk, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    default: break;
  }
}

void input_reset() { g = State{}; }

}  // namespace sdl

}  // namespace cl::plat
