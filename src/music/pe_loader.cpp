#include "music/pe_loader.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace cl::music::pe {

namespace {

// A bounded view of bytes: every read says whether it stayed inside.
struct Span {
  const uint8_t* p = nullptr;
  uint64_t n = 0;

  // Compares by subtraction, so huge offsets cannot wrap around. With n = 100, off = 98 and len =
  // 4 the test is 4 <= 2, which fails. A zero length at off == n passes.
  bool has(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
  // Assembles the value from bytes, low byte first, so neither alignment nor the byte order of
  // this machine matters. On failure v keeps its old value, which is why callers set it to 0
  // beforehand.
  bool u16(uint64_t off, uint16_t& v) const {
    if (!has(off, 2)) return false;
    v = uint16_t(p[off] | (p[off + 1] << 8));
    return true;
  }
  bool u32(uint64_t off, uint32_t& v) const {
    if (!has(off, 4)) return false;
    v = uint32_t(p[off]) | (uint32_t(p[off + 1]) << 8) | (uint32_t(p[off + 2]) << 16) |
        (uint32_t(p[off + 3]) << 24);
    return true;
  }
  // A NUL-terminated string starting at off that ends inside the span.
  bool cstr(uint64_t off, const char*& s, size_t& len) const {
    // The search for the NUL stops at the end of the span, so a string without one is refused. On
    // success s points into the viewed bytes and is valid just as long as they are.
    if (off >= n) return false;
    const void* z = std::memchr(p + off, 0, size_t(n - off));
    if (!z) return false;
    s = reinterpret_cast<const char*>(p + off);
    len = size_t(static_cast<const uint8_t*>(z) - (p + off));
    return true;
  }
};

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Returns false so that a check can report and leave in one statement. The reason is dropped when
// why is null, as load allows.
bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

Span view(const Module* m) { return Span{m->mem, m->size}; }

// Offsets inside the 32-bit optional header.
constexpr uint32_t kOptMagic = 0, kOptInitData = 8, kOptUninitData = 12, kOptEntry = 16,
                   kOptImageBase = 28, kOptSectionAlign = 32, kOptSizeOfImage = 56,
                   kOptSizeOfHeaders = 60, kOptRvaCount = 92, kOptDirs = 96;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kExportDirectorySize = 40;

// Checks the export directory of the mapped image: the directory itself, its
// three tables and every name lie inside the image.
bool check_exports(const Module* m, std::string* why) {
  Span v = view(m);
  uint32_t rva = 0, size = 0;
  v.u32(m->nt_offset + 24 + kOptDirs + 8 * kDirExport, rva);
  v.u32(m->nt_offset + 24 + kOptDirs + 8 * kDirExport + 4, size);
  if (size == 0) return true;
  uint32_t nfun = 0, nnames = 0, afun = 0, anames = 0, aord = 0;
  if (!v.has(rva, kExportDirectorySize)) return fail(why, "export directory runs off the image");
  v.u32(uint64_t(rva) + 20, nfun);
  v.u32(uint64_t(rva) + 24, nnames);
  v.u32(uint64_t(rva) + 28, afun);
  v.u32(uint64_t(rva) + 32, anames);
  v.u32(uint64_t(rva) + 36, aord);
  if (!v.has(afun, uint64_t(nfun) * 4))
    return fail(why, "export function table runs off the image");
  if (!v.has(anames, uint64_t(nnames) * 4) || !v.has(aord, uint64_t(nnames) * 2))
    return fail(why, "export name tables run off the image");
  for (uint32_t i = 0; i < nnames; ++i) {
    uint32_t name = 0;
    const char* s = nullptr;
    size_t len = 0;
    v.u32(uint64_t(anames) + 4ull * i, name);
    if (!v.cstr(name, s, len)) return fail(why, "an exported name runs off the image");
  }
  return true;
}

}  // namespace

uint32_t protection_for(uint32_t ch) {
  static constexpr uint32_t table[2][2][2] = {
      // [execute][read][write]
      {{kNoAccess, kWriteCopy}, {kReadOnly, kReadWrite}},
      {{kExecute, kExecuteWriteCopy}, {kExecuteRead, kExecuteReadWrite}},
  };
  // Three characteristic bits index the table. Execute and read without write picks [1][1][0],
  // kExecuteRead; read and write picks [0][1][1], kReadWrite. Write without read gives a
  // write-copy form.
  uint32_t p = table[(ch & kScnExecute) ? 1 : 0][(ch & kScnRead) ? 1 : 0][(ch & kScnWrite) ? 1 : 0];
  if (ch & kScnNotCached) p |= kNoCache;
  return p;
}

std::string protection_name(uint32_t prot) {
  const char* base = "?";
  // The base protection sits in the low byte and kNoCache (0x200) above it, so the two are decoded
  // apart: 0x204 gives "read-write, no cache". An unknown low byte gives "?".
  switch (prot & 0xFF) {
    case kNoAccess: base = "no access"; break;
    case kReadOnly: base = "read-only"; break;
    case kReadWrite: base = "read-write"; break;
    case kWriteCopy: base = "write-copy"; break;
    case kExecute: base = "execute"; break;
    case kExecuteRead: base = "execute, read"; break;
    case kExecuteReadWrite: base = "execute, read-write"; break;
    case kExecuteWriteCopy: base = "execute, write-copy"; break;
    default: break;
  }
  std::string s(base);
  if (prot & kNoCache) s.append(", no cache");
  return s;
}

// Works on the file bytes alone and changes nothing outside h and why. h is reset first, so after
// a failure it may be partly filled and should not be used.
bool read_headers(const uint8_t* data, size_t len, Headers& h, std::string& why) {
  h = Headers{};
  Span f{data, data ? len : 0};
  // A null data pointer became a length of 0 above and ends here. The 64-byte minimum also covers
  // the four bytes at 0x3C, so reading e_lfanew cannot fail.
  if (f.n < 64 || data[0] != 'M' || data[1] != 'Z') return fail(&why, "no \"MZ\" signature");
  f.u32(0x3C, h.nt_offset);
  uint64_t nt = h.nt_offset;
  if (!f.has(nt, 24)) return fail(&why, "e_lfanew " + hex(h.nt_offset) + " lies outside the file");
  if (std::memcmp(data + nt, "PE\0\0", 4) != 0) return fail(&why, "no \"PE\" signature");
  uint16_t nsec = 0, opt_size = 0;
  f.u16(nt + 4, h.machine);
  f.u16(nt + 6, nsec);
  f.u16(nt + 20, opt_size);
  f.u16(nt + 22, h.file_characteristics);
  uint64_t opt = nt + 24;
  uint16_t magic = 0;
  // At least 96 bytes must be present, up to the start of the directories, so the fixed fields
  // read below are all inside the file.
  if (opt_size < kOptDirs || !f.has(opt, opt_size)) return fail(&why, "optional header is cut off");
  f.u16(opt + kOptMagic, magic);
  if (magic != 0x10B) return fail(&why, "not a 32-bit (PE32) image");
  f.u32(opt + kOptInitData, h.size_of_initialized);
  f.u32(opt + kOptUninitData, h.size_of_uninitialized);
  f.u32(opt + kOptEntry, h.entry_point);
  f.u32(opt + kOptImageBase, h.image_base);
  f.u32(opt + kOptSectionAlign, h.section_alignment);
  f.u32(opt + kOptSizeOfImage, h.size_of_image);
  f.u32(opt + kOptSizeOfHeaders, h.size_of_headers);
  if (h.size_of_image == 0 || h.size_of_image > kMaxImageSize)
    return fail(&why, "SizeOfImage " + hex(h.size_of_image) + " is not in 1 byte .. 64 MiB");
  if (h.size_of_headers > len || h.size_of_headers > h.size_of_image)
    return fail(&why, "SizeOfHeaders " + hex(h.size_of_headers) + " is beyond the image");
  h.section_table = uint32_t(opt + opt_size);
  // Since SizeOfHeaders is already within both the file and the image, this one test keeps the
  // optional header and section table inside both. load depends on it when it writes ImageBase and
  // the section fields into the mapped copy.
  if (uint64_t(h.section_table) + uint64_t(nsec) * kSectionHeaderSize > h.size_of_headers)
    return fail(&why, "the section table lies outside the headers");

  uint32_t ndirs = 0;
  f.u32(opt + kOptRvaCount, ndirs);
  // The declared directory count is cut to what the optional header has room for: a size of 224
  // leaves (224 - 96) / 8 = 16, a size of 104 just 1. Entries beyond the count stay zero, which
  // load treats as absent.
  uint32_t room = (opt_size - kOptDirs) / 8;
  if (ndirs > room) ndirs = room;
  if (ndirs > 16) ndirs = 16;
  for (uint32_t i = 0; i < ndirs; ++i) {
    Directory& d = h.dirs[i];
    f.u32(opt + kOptDirs + 8 * i, d.rva);
    f.u32(opt + kOptDirs + 8 * i + 4, d.size);
    if (d.size == 0) continue;
    // The certificate table is the one directory addressed by file offset.
    uint64_t limit = i == 4 ? uint64_t(len) : uint64_t(h.size_of_image);
    if (uint64_t(d.rva) + d.size > limit)
      return fail(&why, "data directory " + std::to_string(i) + " lies outside the image");
  }

  h.sections.reserve(nsec);
  for (uint32_t i = 0; i < nsec; ++i) {
    uint64_t s = uint64_t(h.section_table) + uint64_t(i) * kSectionHeaderSize;
    Section sec;
    const char* nm = reinterpret_cast<const char*>(data + s);
    sec.name.assign(nm, strnlen(nm, 8));
    f.u32(s + 8, sec.virtual_size);
    f.u32(s + 12, sec.virtual_address);
    f.u32(s + 16, sec.raw_size);
    f.u32(s + 20, sec.raw_pointer);
    f.u32(s + 36, sec.characteristics);
    std::string label = "section " + std::to_string(i) + " (\"" + sec.name + "\")";
    // The bounds match what load will write: raw_size bytes copied, or section_alignment zero
    // bytes when there is no raw data. With an alignment of 0x1000, an empty section at 0x5000
    // needs an image of at least 0x6000 bytes.
    if (sec.raw_size > 0) {
      if (!f.has(sec.raw_pointer, sec.raw_size))
        return fail(&why, label + ": raw data lies outside the file");
      if (uint64_t(sec.virtual_address) + sec.raw_size > h.size_of_image)
        return fail(&why, label + " lies outside SizeOfImage");
    } else if (h.section_alignment > 0 &&
               uint64_t(sec.virtual_address) + h.section_alignment > h.size_of_image) {
      return fail(&why, label + " lies outside SizeOfImage");
    }
    h.sections.push_back(std::move(sec));
  }
  return true;
}

bool read_u32(const Module* m, uint32_t rva, uint32_t& out) { return m && view(m).u32(rva, out); }

// The pointer leads into the mapped image, not to a copy, and is valid until free_module. A null
// module or a range that leaves the image gives nullptr.
const uint8_t* image_bytes(const Module* m, uint32_t rva, uint32_t n) {
  if (!m || !view(m).has(rva, n)) return nullptr;
  return m->mem + rva;
}

Module* load(const uint8_t* data, size_t len, Host& host, std::string* why) {
  // 1. Signatures and every bound the later steps rely on.
  Headers h;
  std::string reason;
  if (!read_headers(data, len, h, reason)) {
    fail(why, reason);
    return nullptr;
  }

  // 2. Address space at the preferred base, else anywhere.
  uint32_t va = 0;
  uint8_t* mem = host.reserve(h.image_base, h.size_of_image, &va);
  if (!mem) mem = host.reserve(0, h.size_of_image, &va);
  if (!mem) {
    fail(why, "no address space for " + std::to_string(h.size_of_image) + " bytes");
    return nullptr;
  }

  // 3. The record.
  Module* m = new (std::nothrow) Module;
  if (!m) {
    host.release(mem, h.size_of_image);
    fail(why, "out of memory");
    return nullptr;
  }
  m->host = &host;
  m->mem = mem;
  m->base = va;
  m->size = h.size_of_image;
  m->nt_offset = h.nt_offset;
  m->entry_point = h.entry_point;
  auto abandon = [&](const std::string& text) -> Module* {
    free_module(m);
    fail(why, text);
    return nullptr;
  };

  // 4. Commit everything read-write.
  if (!host.commit(mem, h.size_of_image)) return abandon("cannot commit the image's memory");

  // 5. Headers; the copy's ImageBase becomes the code base.
  std::memcpy(mem, data, h.size_of_headers);
  put_u32(mem + h.nt_offset + 24 + kOptImageBase, va);

  // 6. Sections. The address each one gets is written into the copy's
  // VirtualSize field; the protection step reads it back from there.
  Span img = view(m);
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    uint8_t* field = mem + h.section_table + i * kSectionHeaderSize + 8;
    if (s.raw_size == 0) {
      if (h.section_alignment > 0) {
        uint8_t* dst = mem + s.virtual_address;
        if (!host.commit(dst, h.section_alignment)) return abandon("cannot commit a section");
        std::memset(dst, 0, h.section_alignment);
        put_u32(field, va + s.virtual_address);
      }
      continue;
    }
    uint8_t* dst = mem + s.virtual_address;
    if (!host.commit(dst, s.raw_size)) return abandon("cannot commit a section");
    std::memcpy(dst, data + s.raw_pointer, s.raw_size);
    put_u32(field, va + s.virtual_address);
  }

  // 7. Relocations, against the preferred base of the original headers.
  if (va != h.image_base) {
    m->relocated = true;
    const Directory& rd = h.dirs[kDirBaseReloc];
    if (rd.size == 0) return abandon("the image must be moved but carries no relocations");
    uint32_t delta = va - h.image_base;
    uint64_t pos = 0;
    while (pos + 8 <= rd.size) {
      uint32_t block_va = 0, block_size = 0;
      img.u32(uint64_t(rd.rva) + pos, block_va);
      img.u32(uint64_t(rd.rva) + pos + 4, block_size);
      if (block_va == 0) break;
      if (block_size < 8) return abandon("relocation block of size " + std::to_string(block_size));
      if (pos + block_size > rd.size) return abandon("relocation block runs past its directory");
      uint32_t entries = (block_size - 8) / 2;
      for (uint32_t e = 0; e < entries; ++e) {
        uint16_t entry = 0;
        img.u16(uint64_t(rd.rva) + pos + 8 + 2ull * e, entry);
        if ((entry >> 12) != 3) continue;  // HIGHLOW only; ABSOLUTE and the rest are skipped
        uint64_t at = uint64_t(block_va) + (entry & 4095);
        uint32_t v = 0;
        if (!img.u32(at, v)) return abandon("relocation target outside the image");
        put_u32(mem + at, v + delta);
      }
      pos += block_size;
    }
  }

  // 8. Imports: descriptors while they lie inside the image and name a library.
  const Directory& id = h.dirs[kDirImport];
  if (id.size != 0) {
    for (uint64_t d = id.rva; img.has(d, kImportDescriptorSize); d += kImportDescriptorSize) {
      uint32_t oft = 0, name = 0, ft = 0;
      img.u32(d, oft);
      img.u32(d + 12, name);
      img.u32(d + 16, ft);
      if (name == 0) break;
      const char* dll = nullptr;
      size_t dll_len = 0;
      if (!img.cstr(name, dll, dll_len))
        return abandon("an imported library's name runs off the image");
      SysLib lib = host.load_library(dll);
      if (!lib) return abandon("cannot load the imported library \"" + std::string(dll) + "\"");
      try {
        m->deps.push_back(lib);
      } catch (const std::bad_alloc&) {
        host.free_library(lib);
        return abandon("out of memory");
      }
      m->dep_count = int32_t(m->deps.size());
      uint32_t lookup = oft != 0 ? oft : ft;
      for (uint64_t k = 0;; ++k) {
        uint32_t entry = 0;
        if (!img.u32(uint64_t(lookup) + 4 * k, entry))
          return abandon("import lookup table of \"" + std::string(dll) + "\" runs off the image");
        if (entry == 0) break;
        if (!img.has(uint64_t(ft) + 4 * k, 4))
          return abandon("import address table of \"" + std::string(dll) + "\" runs off the image");
        uint32_t addr = 0;
        std::string what;
        if (entry & 0x80000000u) {
          addr = host.find_function(lib, nullptr, uint16_t(entry & 0xFFFF));
          what = "#" + std::to_string(entry & 0xFFFF);
        } else {
          const char* fn = nullptr;
          size_t fn_len = 0;
          if (!img.cstr(uint64_t(entry) + 2, fn, fn_len))
            return abandon("an imported function's name runs off the image");
          addr = host.find_function(lib, fn, 0);
          what = fn;
        }
        if (addr == 0) return abandon("\"" + std::string(dll) + "\" has no function " + what);
        put_u32(mem + ft + 4 * k, addr);
      }
    }
  }

  // 9. Protections, from the section addresses recorded in the copy.
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    uint32_t addr = 0;
    img.u32(h.section_table + i * kSectionHeaderSize + 8, addr);
    uint64_t off = uint32_t(addr - va);
    if (s.characteristics & kScnDiscardable) {
      if (s.raw_size > 0 && img.has(off, s.raw_size)) host.decommit(mem + off, s.raw_size);
      continue;
    }
    uint32_t size = s.raw_size;
    if (size == 0) {
      if (s.characteristics & kScnCntInitialized)
        size = h.size_of_initialized;
      else if (s.characteristics & kScnCntUninitialized)
        size = h.size_of_uninitialized;
    }
    if (size == 0 || off >= m->size) continue;
    if (size > m->size - off) size = uint32_t(m->size - off);          // never past the image
    host.protect(mem + off, size, protection_for(s.characteristics));  // a refusal is ignored
  }

  if (!check_exports(m, &reason)) return abandon(reason);

  // 10. The entry function, for process attach.
  if (h.entry_point != 0) {
    if (host.call_entry(va + h.entry_point, va, 1) == 0)
      return abandon("the library's entry function refused to start");
    m->initialised = 1;
  }
  return m;
}

// Scans the name table from the start and takes the first match. The result is an address as the
// image sees it, base plus RVA, not a pointer into mem.
uint32_t find_export(const Module* m, const char* name) {
  if (!m || !name) return 0;
  Span v = view(m);
  uint32_t rva = 0, size = 0;
  if (!v.u32(uint64_t(m->nt_offset) + 24 + kOptDirs + 8 * kDirExport, rva) ||
      !v.u32(uint64_t(m->nt_offset) + 24 + kOptDirs + 8 * kDirExport + 4, size) || size == 0)
    return 0;
  uint32_t nfun = 0, nnames = 0, afun = 0, anames = 0, aord = 0;
  if (!v.u32(uint64_t(rva) + 20, nfun) || !v.u32(uint64_t(rva) + 24, nnames) ||
      !v.u32(uint64_t(rva) + 28, afun) || !v.u32(uint64_t(rva) + 32, anames) ||
      !v.u32(uint64_t(rva) + 36, aord))
    return 0;
  if (nfun == 0 || nnames == 0) return 0;
  size_t want = std::strlen(name);
  for (uint32_t i = 0; i < nnames; ++i) {
    uint32_t nrva = 0;
    const char* s = nullptr;
    size_t len = 0;
    // An unreadable name ends the search with 0, even if a later entry would have matched.
    if (!v.u32(uint64_t(anames) + 4ull * i, nrva) || !v.cstr(nrva, s, len)) return 0;
    // Lengths are compared first, so "Play" does not match "PlayEx".
    if (len != want || std::memcmp(s, name, len) != 0) continue;
    uint16_t index = 0;
    uint32_t frva = 0;
    // The position of a name is not its function's index; the ordinal table translates. If name 2
    // has ordinal entry 5 and function 5 has RVA 0x1200, a base of 0x10000000 gives 0x10001200.
    if (!v.u16(uint64_t(aord) + 2ull * i, index) || index >= nfun) return 0;
    if (!v.u32(uint64_t(afun) + 4ull * index, frva)) return 0;
    return m->base + frva;
  }
  return 0;
}

std::vector<std::string> export_names(const Module* m, size_t max) {
  std::vector<std::string> out;
  if (!m) return out;
  Span v = view(m);
  uint32_t rva = 0, size = 0, nnames = 0, anames = 0;
  if (!v.u32(uint64_t(m->nt_offset) + 24 + kOptDirs + 8 * kDirExport, rva) ||
      !v.u32(uint64_t(m->nt_offset) + 24 + kOptDirs + 8 * kDirExport + 4, size) || size == 0 ||
      !v.u32(uint64_t(rva) + 24, nnames) || !v.u32(uint64_t(rva) + 32, anames))
    return out;
  for (uint32_t i = 0; i < nnames && out.size() < max; ++i) {
    uint32_t nrva = 0;
    const char* s = nullptr;
    size_t len = 0;
    // Unlike find_export, a bad entry here keeps the names gathered so far.
    if (!v.u32(uint64_t(anames) + 4ull * i, nrva) || !v.cstr(nrva, s, len)) break;
    out.emplace_back(s, len);
  }
  return out;
}

// Also the cleanup path of a failed load. The detach call goes first, while the image is still
// mapped and its libraries are still held; the mapping and the record go last.
void free_module(Module* m) {
  if (!m) return;
  Host& host = *m->host;
  if (m->initialised) {
    host.call_entry(m->base + m->entry_point, m->base, 0);
    m->initialised = 0;
  }
  for (SysLib lib : m->deps) host.free_library(lib);
  m->deps.clear();
  m->deps.shrink_to_fit();
  m->dep_count = 0;
  if (m->mem) host.release(m->mem, m->size);
  delete m;
}

}  // namespace cl::music::pe
