// The window surface on X11, ours: two shared-memory images the frame is
// scaled into in turn. SDL's own window surface waits for the X server to
// finish copying each update (a round trip after every present, 0.2-3 ms on
// a busy server, which lands in the frame's cadence); here a present is sent
// and flushed, and the wait for the server, when there is one, comes before
// the next drawing into that image, two frames later: ahead of the pacing
// wait, not after the present. Local displays only (shared memory).
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/sdl/sdl.h"

// Last: the X headers define words (Bool, Status, None) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace cl::plat::sdl {

namespace {

// The calls made here, from the X libraries SDL has loaded.
struct XCalls {
  GC (*create_gc)(::Display*, Drawable, unsigned long, XGCValues*) = nullptr;
  int (*free_gc)(::Display*, GC) = nullptr;
  Status (*get_attributes)(::Display*, Window, XWindowAttributes*) = nullptr;
  int (*sync)(::Display*, int) = nullptr;
  int (*flush)(::Display*) = nullptr;
  int (*shm_query)(::Display*) = nullptr;
  XImage* (*shm_create)(::Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned,
                        unsigned) = nullptr;
  int (*shm_attach)(::Display*, XShmSegmentInfo*) = nullptr;
  int (*shm_detach)(::Display*, XShmSegmentInfo*) = nullptr;
  int (*shm_put)(::Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned,
                 int) = nullptr;
  XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
  bool load() {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    std::string why;
    void* xext = x11 ? open_library("libXext.so.6", why) : nullptr;
    if (!x11 || !xext) return false;
    const auto get = [](void* lib, const char* name, auto& f) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
      return f != nullptr;
    };
    return get(x11, "XCreateGC", create_gc) && get(x11, "XFreeGC", free_gc) &&
           get(x11, "XGetWindowAttributes", get_attributes) && get(x11, "XSync", sync) &&
           get(x11, "XFlush", flush) && get(x11, "XSetErrorHandler", set_error_handler) &&
           get(xext, "XShmQueryExtension", shm_query) && get(xext, "XShmCreateImage", shm_create) &&
           get(xext, "XShmAttach", shm_attach) && get(xext, "XShmDetach", shm_detach) &&
           get(xext, "XShmPutImage", shm_put);
  }
};

const XCalls* calls() {
  static XCalls c;
  static const bool ok = c.load();
  return ok ? &c : nullptr;
}

// An attach the server refuses (another machine's or namespace's memory) is
// an X error: noted here instead of ending the program.
bool g_x_error = false;
int note_x_error(::Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

bool local_display(const char* name) {
  return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

}  // namespace

struct XShm {
  const XCalls* x = nullptr;
  ::Display* dpy = nullptr;
  Window win = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  struct Image {
    XImage* im = nullptr;
    XShmSegmentInfo seg{};
    bool attached = false;
    bool sent = false;  // put on the window; the server may still be reading it
    uint64_t bars_for = 0;
  } img[2];
  int next = 0;
  int w = 0, h = 0;

  void free_images() {
    if (img[0].sent || img[1].sent) x->sync(dpy, False);
    for (Image& i : img) {
      if (i.attached) x->shm_detach(dpy, &i.seg);
      if (i.im) {
        i.im->data = nullptr;  // the shared segment is not the image's to free
        i.im->f.destroy_image(i.im);
      }
      if (i.seg.shmaddr) shmdt(i.seg.shmaddr);
      i = Image{};
    }
    w = h = 0;
  }

  bool make_images(int width, int height) {
    free_images();
    for (Image& i : img) {
      i.im = x->shm_create(dpy, visual, unsigned(depth), ZPixmap, nullptr, &i.seg, unsigned(width),
                           unsigned(height));
      if (!i.im || i.im->bits_per_pixel != 32 || i.im->bytes_per_line % 4 != 0) return false;
      i.seg.shmid =
          shmget(IPC_PRIVATE, size_t(i.im->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
      if (i.seg.shmid < 0) return false;
      void* at = shmat(i.seg.shmid, nullptr, 0);
      // Removed as soon as both sides have detached (or the program ends).
      const bool attached = at != reinterpret_cast<void*>(-1);
      g_x_error = false;
      if (attached) {
        i.seg.shmaddr = i.im->data = static_cast<char*>(at);
        i.seg.readOnly = False;
        x->sync(dpy, False);
        const XErrorHandler was = x->set_error_handler(note_x_error);
        x->shm_attach(dpy, &i.seg);
        x->sync(dpy, False);
        x->set_error_handler(was);
      }
      shmctl(i.seg.shmid, IPC_RMID, nullptr);
      if (!attached || g_x_error) return false;
      i.attached = true;
    }
    w = width, h = height;
    return true;
  }
};

XShm* xshm_open(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  const XCalls* x = calls();
  ::Display* dpy = info.info.x11.display;
  if (!x || !local_display(std::getenv("DISPLAY")) || !x->shm_query(dpy)) return nullptr;
  XWindowAttributes a{};
  if (!x->get_attributes(dpy, info.info.x11.window, &a) || !a.visual ||
      a.visual->red_mask != 0xFF0000u || a.visual->green_mask != 0xFF00u ||
      a.visual->blue_mask != 0xFFu || (a.depth != 24 && a.depth != 32))
    return nullptr;
  XShm* s = new XShm;
  s->x = x;
  s->dpy = dpy;
  s->win = info.info.x11.window;
  s->visual = a.visual;
  s->depth = a.depth;
  s->gc = x->create_gc(dpy, s->win, 0, nullptr);
  if (!s->gc) {
    delete s;
    return nullptr;
  }
  return s;
}

void xshm_close(XShm* s) {
  if (!s) return;
  s->free_images();
  s->x->free_gc(s->dpy, s->gc);
  s->x->sync(s->dpy, False);
  delete s;
}

bool xshm_target(XShm* s, int w, int h, ShmTarget& t) {
  if (w <= 0 || h <= 0) return false;
  if ((w != s->w || h != s->h) && !s->make_images(w, h)) {
    s->free_images();
    return false;
  }
  XShm::Image& i = s->img[s->next];
  if (i.sent) {  // two frames ago: as a rule the server is long done with it
    s->x->sync(s->dpy, False);
    s->img[0].sent = s->img[1].sent = false;
  }
  t.pixels = reinterpret_cast<uint32_t*>(i.im->data);
  t.pitch = size_t(i.im->bytes_per_line) / 4;
  t.w = w;
  t.h = h;
  t.bars_for = &i.bars_for;
  return true;
}

void xshm_show(XShm* s) {
  XShm::Image& i = s->img[s->next];
  if (!i.im) return;
  s->x->shm_put(s->dpy, s->win, s->gc, i.im, 0, 0, 0, 0, unsigned(s->w), unsigned(s->h), False);
  s->x->flush(s->dpy);
  i.sent = true;
  s->next ^= 1;
}

}  // namespace cl::plat::sdl
