// The player links the C++ runtime statically, so that it (and every program baked
// from it) needs only the C library, from glibc 2.34 on. Two calls of that runtime
// would raise the floor: the unwinder's _dl_find_object (glibc 2.35) and
// std::random_device's arc4random (glibc 2.36). The link wraps them (-Wl,--wrap=...)
// with these versions built on older calls: dl_iterate_phdr and getrandom.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

struct Lookup {
  uintptr_t pc;
  dl_find_object* out;
  bool found;
};

int find_in_object(dl_phdr_info* info, size_t, void* data) {
  auto* q = static_cast<Lookup*>(data);
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool contains = false;
  const ElfW(Phdr)* eh = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_EH_FRAME) eh = &ph;
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
    lo = start < lo ? start : lo;
    hi = end > hi ? end : hi;
    contains = contains || (q->pc >= start && q->pc < end);
  }
  if (!contains) return 0;
  std::memset(q->out, 0, sizeof *q->out);
  q->out->dlfo_map_start = reinterpret_cast<void*>(lo);
  q->out->dlfo_map_end = reinterpret_cast<void*>(hi);
  q->out->dlfo_eh_frame = eh ? reinterpret_cast<void*>(info->dlpi_addr + eh->p_vaddr) : nullptr;
  q->found = true;
  return 1;
}

}  // namespace

extern "C" int __wrap__dl_find_object(void* pc, dl_find_object* result) {
  Lookup q{reinterpret_cast<uintptr_t>(pc), result, false};
  dl_iterate_phdr(find_in_object, &q);
  return q.found ? 0 : -1;
}

extern "C" uint32_t __wrap_arc4random() {
  uint32_t v = 0;
  size_t got = 0;
  while (got < sizeof v) {
    const ssize_t n = getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
    if (n > 0)
      got += size_t(n);
    else if (n < 0 && errno != EINTR)
      break;  // no entropy source at all: what was read
  }
  return v;
}
