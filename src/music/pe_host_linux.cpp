// The loader's host on Linux: memory from mmap/mprotect, a system loader that
// only records what the image imports, and an entry call that runs nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "music/pe_loader.h"

namespace cl::music::pe {

namespace {

uintptr_t page_size() {
  static const uintptr_t ps = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  return ps;
}

// The whole pages touched by [at, at + size).
void page_range(uint8_t* at, uint32_t size, uint8_t*& lo, size_t& len) {
  uintptr_t ps = page_size();
  uintptr_t a = reinterpret_cast<uintptr_t>(at) & ~(ps - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(at) + size + ps - 1) & ~(ps - 1);
  lo = reinterpret_cast<uint8_t*>(a);
  len = size_t(e - a);
}

// Maps exactly at `want`, or nothing.
void* map_at(uintptr_t want, size_t len) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_FIXED_NOREPLACE
  flags |= MAP_FIXED_NOREPLACE;
#endif
  void* p = mmap(reinterpret_cast<void*>(want), len, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) != want) {  // an old kernel took it as a hint only
    munmap(p, len);
    return nullptr;
  }
  return p;
}

bool fits_32(void* p, size_t len) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a != 0 && uint64_t(a) + len <= 0x100000000ull;
}

}  // namespace

uint8_t* LinuxHost::reserve(uint32_t want, uint32_t size, uint32_t* va) {
  if (size == 0) return nullptr;
  uintptr_t ps = page_size();
  size_t len = (size_t(size) + ps - 1) & ~(ps - 1);
  void* p = nullptr;
  if (want != 0) {
    // The preferred base: exactly there, page-aligned, or refused.
    if ((want & (ps - 1)) != 0 || uint64_t(want) + len > 0x100000000ull) return nullptr;
    p = map_at(want, len);
  } else {
    // Anywhere the image's 32-bit addresses can name.
#if defined(__x86_64__) && defined(MAP_32BIT)
    void* q = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT,
                   -1, 0);
    if (q != MAP_FAILED) {
      if (fits_32(q, len))
        p = q;
      else
        munmap(q, len);
    }
#endif
    for (uintptr_t at = 0x20000000; !p && at + len <= 0xF0000000u; at += 0x01000000)
      p = map_at(at, len);
  }
  if (!p || !fits_32(p, len)) {
    if (p) munmap(p, len);
    return nullptr;
  }
  *va = uint32_t(reinterpret_cast<uintptr_t>(p));
  return static_cast<uint8_t*>(p);
}

bool LinuxHost::commit(uint8_t* at, uint32_t size) {
  if (size == 0) return true;
  uint8_t* lo;
  size_t len;
  page_range(at, size, lo, len);
  return mprotect(lo, len, PROT_READ | PROT_WRITE) == 0;
}

void LinuxHost::decommit(uint8_t* at, uint32_t size) {
  if (size == 0) return;
  uint8_t* lo;
  size_t len;
  page_range(at, size, lo, len);
  // The pages are dropped (they read as zero again) but stay readable, so a
  // lookup that strays into them reads zeros instead of faulting.
  madvise(lo, len, MADV_DONTNEED);
  mprotect(lo, len, PROT_READ);
}

bool LinuxHost::protect(uint8_t* at, uint32_t size, uint32_t prot) {
  if (size == 0) return true;
  uint8_t* lo;
  size_t len;
  page_range(at, size, lo, len);
  // Nothing ever runs in these pages, so execute is never granted; and every
  // page stays readable so that export lookups cannot fault.
  int p = PROT_READ;
  switch (prot & 0xFF) {
    case kReadWrite:
    case kWriteCopy:
    case kExecuteReadWrite:
    case kExecuteWriteCopy: p |= PROT_WRITE; break;
    default: break;
  }
  return mprotect(lo, len, p) == 0;
}

void LinuxHost::release(uint8_t* base, uint32_t size) {
  if (!base || size == 0) return;
  uintptr_t ps = page_size();
  munmap(base, (size_t(size) + ps - 1) & ~(ps - 1));
}

SysLib LinuxHost::load_library(const char* name) {
  size_t n = name ? strnlen(name, 256) : 0;
  if (n == 0 || n >= 256) return 0;
  for (size_t i = 0; i < imports_.size(); ++i) {
    if (imports_[i].dll == name) {
      ++imports_[i].refs;
      return SysLib(i + 1);
    }
  }
  if (imports_.size() >= 4096) return 0;  // no image needs that many libraries
  imports_.push_back(ImportRecord{name, {}, 1});
  return SysLib(imports_.size());
}

uint32_t LinuxHost::find_function(SysLib lib, const char* name, uint16_t ordinal) {
  if (lib == 0 || lib > imports_.size()) return 0;
  ImportRecord& r = imports_[lib - 1];
  if (recorded_names_ < 65536) {
    std::string what = name ? std::string(name, strnlen(name, 256)) : std::string(1, '#');
    if (!name) what.append(std::to_string(ordinal));
    r.functions.push_back(std::move(what));
    ++recorded_names_;
  }
  // A placeholder address high in the 32-bit space: it names the import, and
  // nothing is ever called through it.
  next_address_ += 4;
  return 0xF0000000u | (next_address_ & 0x0FFFFFFCu) | 4u;
}

void LinuxHost::free_library(SysLib lib) {
  if (lib != 0 && lib <= imports_.size() && imports_[lib - 1].refs > 0) --imports_[lib - 1].refs;
}

int32_t LinuxHost::call_entry(uint32_t, uint32_t, uint32_t) {
  // The image's code is Windows machine code: it is never run here. The call
  // is taken as accepted so that the library counts as initialised.
  ++entry_calls_;
  return 1;
}

}  // namespace cl::music::pe
