// The state of one run of the demo, in one object: the image, the settings
// read from it, the effects' tables and the shell's timeline and build state.
// Every layer reaches it through cl::run(). The shell's main line starts each
// run afresh (run() = Run{}) and puts a copy saved before the first build back
// when it seeks.
#pragma once

#include "image/layout.h"
#include "image/settings.h"

namespace cl {

namespace fx {
struct Library;  // fx/core/core.h
}
namespace shell {
struct RunState;  // shell/shell.h: the timeline, the build state, 3D availability
}

// A part of the run whose type belongs to a layer above this one: held by
// pointer, so that this header needs only its name, and copied by value. The
// part is made (value-initialised) where it is first used, where its type is
// known; the routines that copy and delete it are taken from there too. An
// empty part (a fresh Run) reads as a value-initialised one.
template <class T>
class Part {
 public:
  Part() = default;
  Part(const Part& o) : ops_(o.ops_), p_(o.p_ ? static_cast<T*>(o.ops_->copy(o.p_)) : nullptr) {}
  Part& operator=(const Part& o) {
    if (this == &o) return *this;
    if (!o.p_) {
      clear();
    } else if (p_) {
      o.ops_->assign(p_, o.p_);
    } else {
      p_ = static_cast<T*>(o.ops_->copy(o.p_));
      ops_ = o.ops_;
    }
    return *this;
  }
  ~Part() { clear(); }

  T& operator*() { return p_ ? *p_ : make(); }
  T* operator->() { return &**this; }

 private:
  struct Ops {
    void* (*copy)(const void*);
    void (*assign)(void*, const void*);
    void (*destroy)(void*);
  };
  T& make() {
    static const Ops ops{
        [](const void* from) -> void* { return new T(*static_cast<const T*>(from)); },
        [](void* to, const void* from) { *static_cast<T*>(to) = *static_cast<const T*>(from); },
        [](void* p) { delete static_cast<T*>(p); }};
    p_ = new T();
    ops_ = &ops;
    return *p_;
  }
  void clear() {
    if (p_) ops_->destroy(p_);
    p_ = nullptr;
  }
  const Ops* ops_ = nullptr;
  T* p_ = nullptr;
};

struct Run {
  // The demo image the player runs (read-only except for the setup dialog).
  image::Image image;
  // The demo settings: copied from the block headers once at start-up, then
  // read by every effect; the timeline and the fading effects change the switches.
  Settings settings;
  Part<fx::Library> lib;        // the effects' tables (texts, fonts, pictures)
  Part<shell::RunState> shell;  // the timeline and what the build step built
};

namespace detail {
extern Run the_run;
}

// The current run.
inline Run& run() { return detail::the_run; }

}  // namespace cl
