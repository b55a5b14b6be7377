// Builds small PE32 DLL images byte by byte for the loader and toggle tests.
//
// Fixed layout (SectionAlignment 0x1000, FileAlignment 0x200):
//   headers  0x000..0x200  DOS header, "PE\0\0" at 0x40, optional header, 5 section headers
//   .text    VA 0x1000     16 bytes of code; exported functions point here
//   .data    VA 0x2000     relocation targets (see kSlot*)
//   .rdata   VA 0x3000     export directory, then import descriptors and tables
//   .bss     VA 0x4000     no raw data (its PointerToRawData points at junk bytes)
//   .reloc   VA 0x5000     base relocations, discardable
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cl::test {

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  // "#N" imports by ordinal N
};

struct PeSpec {
  uint32_t image_base = 0x30000000;
  uint32_t entry = 0;  // AddressOfEntryPoint (0: none)
  std::vector<std::string> exports;
  std::vector<PeImport> imports;
  bool relocations = true;
};

// Offsets in the file (and, for the headers, in the mapped copy).
inline constexpr uint32_t kNt = 0x40;
inline constexpr uint32_t kOpt = kNt + 24;
inline constexpr uint32_t kSections = kOpt + 224;
inline constexpr uint32_t kData = 0x2000;             // .data VA
inline constexpr uint32_t kSlotHighLow = kData;       // HIGHLOW: holds image_base + 0x1000
inline constexpr uint32_t kSlotAbsolute = kData + 4;  // named by an ABSOLUTE entry
inline constexpr uint32_t kSlotHigh = kData + 8;      // named by a HIGH (type 1) entry
inline constexpr uint32_t kSlotDir64 = kData + 12;    // named by a DIR64 (type 10) entry
inline constexpr uint32_t kBss = 0x4000;
inline constexpr uint32_t kText = 0x1000;

namespace pe_detail {
inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void put_str(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
  std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
}
inline uint32_t align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
}  // namespace pe_detail

inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { pe_detail::put32(b, at, v); }
inline void set16(std::vector<uint8_t>& b, size_t at, uint32_t v) { pe_detail::put16(b, at, v); }

// Where .rdata's tables ended up (RVAs).
struct PeLayout {
  uint32_t export_dir = 0, export_size = 0;
  uint32_t import_dir = 0, import_size = 0;
  uint32_t iat[8] = {};  // FirstThunk of each import descriptor
  uint32_t reloc_dir = 0, reloc_size = 0;
  uint32_t rdata_raw = 0;  // file offset of .rdata
};

inline std::vector<uint8_t> build_pe(const PeSpec& spec, PeLayout* layout_out = nullptr) {
  using namespace pe_detail;
  PeLayout L;
  const uint32_t rdata_va = 0x3000, reloc_va = 0x5000;

  // .text: a few bytes of code.
  std::vector<uint8_t> text(16, 0xC3);
  // .data: the relocation targets.
  std::vector<uint8_t> data(64, 0);
  put32(data, 0, spec.image_base + kText);
  put32(data, 4, 0x11223344);
  put32(data, 8, 0xAABBCCDD);
  put32(data, 12, 0x55667788);

  // .rdata: exports, then imports.
  std::vector<uint8_t> rd;
  if (!spec.exports.empty()) {
    uint32_t n = uint32_t(spec.exports.size());
    uint32_t fun = 40, names = fun + 4 * n, ords = names + 4 * n, str = ords + 2 * n;
    put_str(rd, str, "test.dll");
    put32(rd, 12, rdata_va + str);  // Name
    str += 9;
    put32(rd, 16, 1);  // Base
    put32(rd, 20, n);  // NumberOfFunctions
    put32(rd, 24, n);  // NumberOfNames
    put32(rd, 28, rdata_va + fun);
    put32(rd, 32, rdata_va + names);
    put32(rd, 36, rdata_va + ords);
    for (uint32_t i = 0; i < n; ++i) {
      put32(rd, fun + 4 * i, kText + 4 * i);
      put32(rd, names + 4 * i, rdata_va + str);
      put16(rd, ords + 2 * i, i);
      put_str(rd, str, spec.exports[i]);
      str += uint32_t(spec.exports[i].size()) + 1;
    }
    L.export_dir = rdata_va;
    L.export_size = str;
  }
  if (!spec.imports.empty()) {
    uint32_t base = align(uint32_t(rd.size()), 16);
    uint32_t nd = uint32_t(spec.imports.size());
    uint32_t pos = base + 20 * (nd + 1);  // descriptors and the zero one
    rd.resize(pos, 0);
    for (uint32_t d = 0; d < nd; ++d) {
      const PeImport& im = spec.imports[d];
      uint32_t nf = uint32_t(im.functions.size());
      uint32_t oft = pos, ft = oft + 4 * (nf + 1);
      pos = ft + 4 * (nf + 1);
      rd.resize(pos, 0);
      for (uint32_t f = 0; f < nf; ++f) {
        uint32_t entry;
        if (im.functions[f][0] == '#') {
          entry = 0x80000000u | uint32_t(std::stoul(im.functions[f].substr(1)));
        } else {
          entry = rdata_va + pos;
          put16(rd, pos, 0);  // hint
          put_str(rd, pos + 2, im.functions[f]);
          pos += 2 + uint32_t(im.functions[f].size()) + 1;
        }
        put32(rd, oft + 4 * f, entry);
        put32(rd, ft + 4 * f, entry);
      }
      put_str(rd, pos, im.dll);
      uint32_t name = rdata_va + pos;
      pos += uint32_t(im.dll.size()) + 1;
      put32(rd, base + 20 * d + 0, rdata_va + oft);
      put32(rd, base + 20 * d + 12, name);
      put32(rd, base + 20 * d + 16, rdata_va + ft);
      if (d < 8) L.iat[d] = rdata_va + ft;
    }
    L.import_dir = rdata_va + base;
    L.import_size = 20 * (nd + 1);
  }
  if (rd.empty()) rd.resize(16, 0);

  // .reloc: one block for .data: HIGHLOW, ABSOLUTE, HIGH, DIR64 entries.
  std::vector<uint8_t> rl;
  if (spec.relocations) {
    put32(rl, 0, kData);
    put32(rl, 4, 8 + 2 * 4);
    put16(rl, 8, (3u << 12) | 0);
    put16(rl, 10, (0u << 12) | 4);
    put16(rl, 12, (1u << 12) | 8);
    put16(rl, 14, (10u << 12) | 12);
    L.reloc_dir = reloc_va;
    L.reloc_size = uint32_t(rl.size());
  } else {
    rl.resize(8, 0);
  }

  struct Sec {
    const char* name;
    uint32_t va;
    std::vector<uint8_t>* bytes;
    uint32_t ch;
  };
  std::vector<uint8_t> junk(64, 0xEE);
  Sec secs[5] = {
      {".text", kText, &text, 0x60000020},    // code, execute, read
      {".data", kData, &data, 0xC0000040},    // initialised, read, write
      {".rdata", rdata_va, &rd, 0x40000040},  // initialised, read
      {".bss", kBss, &junk, 0xC0000080},      // uninitialised, read, write
      {".reloc", reloc_va, &rl, 0x42000040},  // discardable, read
  };

  std::vector<uint8_t> f(0x200, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put32(f, 0x3C, kNt);
  std::memcpy(f.data() + kNt, "PE\0\0", 4);
  put16(f, kNt + 4, 0x14C);    // i386
  put16(f, kNt + 6, 5);        // NumberOfSections
  put16(f, kNt + 20, 224);     // SizeOfOptionalHeader
  put16(f, kNt + 22, 0x2102);  // executable, 32-bit, DLL
  put16(f, kOpt + 0, 0x10B);
  put32(f, kOpt + 8, 0x200);    // SizeOfInitializedData
  put32(f, kOpt + 12, 0x1000);  // SizeOfUninitializedData
  put32(f, kOpt + 16, spec.entry);
  put32(f, kOpt + 28, spec.image_base);
  put32(f, kOpt + 32, 0x1000);  // SectionAlignment
  put32(f, kOpt + 36, 0x200);   // FileAlignment
  put32(f, kOpt + 56, 0x6000);  // SizeOfImage
  put32(f, kOpt + 60, 0x200);   // SizeOfHeaders
  put32(f, kOpt + 92, 16);
  put32(f, kOpt + 96 + 0 * 8, L.export_dir);
  put32(f, kOpt + 96 + 0 * 8 + 4, L.export_size);
  put32(f, kOpt + 96 + 1 * 8, L.import_dir);
  put32(f, kOpt + 96 + 1 * 8 + 4, L.import_size);
  put32(f, kOpt + 96 + 5 * 8, L.reloc_dir);
  put32(f, kOpt + 96 + 5 * 8 + 4, L.reloc_size);

  for (int i = 0; i < 5; ++i) {
    const Sec& s = secs[i];
    uint32_t h = kSections + 40 * uint32_t(i);
    std::memcpy(f.data() + h, s.name, std::strlen(s.name));
    uint32_t raw = uint32_t(f.size());
    uint32_t raw_size = align(uint32_t(s.bytes->size()), 0x200);
    put32(f, h + 8, uint32_t(s.bytes->size()));  // VirtualSize
    put32(f, h + 12, s.va);
    put32(f, h + 16, s.va == kBss ? 0 : raw_size);
    put32(f, h + 20, raw);
    put32(f, h + 36, s.ch);
    if (s.va == rdata_va) L.rdata_raw = raw;
    f.resize(raw + raw_size, 0);
    std::memcpy(f.data() + raw, s.bytes->data(), s.bytes->size());
  }
  if (layout_out) *layout_out = L;
  return f;
}

}  // namespace cl::test
