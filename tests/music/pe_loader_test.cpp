// The in-memory library loader on PE32 images built in the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "music/pe_loader.h"
#include "music/pe_builder.h"

namespace pe = cl::music::pe;
using cl::test::build_pe;
using cl::test::PeLayout;
using cl::test::PeSpec;

namespace {

// The Linux host, watched: counts what the loader asks of it and can refuse
// the preferred base, a function, or the entry call.
struct WatchHost : pe::LinuxHost {
  // Only a request for a particular address fails; a request with address 0, for any place, is
  // still served.
  bool refuse_preferred = false;
  std::string refuse_function;
  // What the attach call returns; 0 plays a library whose entry function reports failure.
  int32_t entry_result = 1;
  int loads = 0, frees = 0, releases = 0;
  // Entries are stored relative to the base, so the expected log does not depend on where the
  // image was placed.
  std::vector<std::pair<uint32_t, uint32_t>> entry_log;  // (entry, reason)
  // A second call for the same offset replaces the first, so tests see the last protection set.
  std::map<uint32_t, uint32_t> protections;              // offset -> protection
  std::vector<uint32_t> decommits;                       // offsets
  // Start of the latest successful reservation, from which the offsets above are computed. One
  // host can therefore watch only one image at a time.
  uint8_t* mem = nullptr;

  uint8_t* reserve(uint32_t want, uint32_t size, uint32_t* va) override {
    if (want != 0 && refuse_preferred) return nullptr;
    uint8_t* p = LinuxHost::reserve(want, size, va);
    if (p) mem = p;
    return p;
  }
  void release(uint8_t* base, uint32_t size) override {
    ++releases;
    LinuxHost::release(base, size);
  }
  bool protect(uint8_t* at, uint32_t size, uint32_t prot) override {
    protections[uint32_t(at - mem)] = prot;
    return LinuxHost::protect(at, size, prot);
  }
  void decommit(uint8_t* at, uint32_t size) override {
    decommits.push_back(uint32_t(at - mem));
    LinuxHost::decommit(at, size);
  }
  pe::SysLib load_library(const char* name) override {
    pe::SysLib lib = LinuxHost::load_library(name);
    if (lib) ++loads;  // only handles that were handed out need freeing
    return lib;
  }
  uint32_t find_function(pe::SysLib lib, const char* name, uint16_t ord) override {
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    if (name && refuse_function == name) return 0;
    return LinuxHost::find_function(lib, name, ord);
  }
  void free_library(pe::SysLib lib) override {
    ++frees;
    LinuxHost::free_library(lib);
  }
  int32_t call_entry(uint32_t entry, uint32_t base, uint32_t reason) override {
    // The entry function is never executed: the call is logged and answered here, so x86 code is
    // not run whatever machine the test is on.
    entry_log.emplace_back(entry - base, reason);
    // Reason 1 is process attach, the one call whose result can be made to fail; other reasons get
    // 1.
    return reason == 1 ? entry_result : 1;
  }
};

// A failed read is recorded as a test failure and gives 0. ASSERT cannot be used here, as it needs
// a function returning void.
uint32_t mapped32(const pe::Module* m, uint32_t rva) {
  uint32_t v = 0;
  EXPECT_TRUE(pe::read_u32(m, rva, v));
  return v;
}

}  // namespace

TEST(PeLoader, PreferredBaseKeepsTheImageAsItIs) {
  PeSpec spec;
  spec.image_base = 0x31000000;
  std::vector<uint8_t> img = build_pe(spec);
  WatchHost host;
  std::string why;
  pe::Module* m = pe::load(img.data(), img.size(), host, &why);
  ASSERT_NE(m, nullptr) << why;
  EXPECT_EQ(m->base, spec.image_base);
  EXPECT_FALSE(m->relocated);
  // The slot keeps the value the builder wrote, 0x31000000 + 0x1000 = 0x31001000.
  EXPECT_EQ(mapped32(m, cl::test::kSlotHighLow), spec.image_base + cl::test::kText);
  // The copy's ImageBase field holds the code base; the headers are there.
  EXPECT_EQ(mapped32(m, cl::test::kOpt + 28), m->base);
  EXPECT_EQ(pe::image_bytes(m, 0, 2)[0], 'M');
  pe::free_module(m);
  // The reservation belongs to the module and goes back to the host exactly once.
  EXPECT_EQ(host.releases, 1);
}

TEST(PeLoader, AnotherBaseAppliesOnlyHighLow) {
  PeSpec spec;
  spec.image_base = 0x31000000;
  std::vector<uint8_t> img = build_pe(spec);
  WatchHost host;
  // The load must fall back to an address of the host's choosing, which makes relocation
  // necessary.
  host.refuse_preferred = true;
  std::string why;
  pe::Module* m = pe::load(img.data(), img.size(), host, &why);
  ASSERT_NE(m, nullptr) << why;
  EXPECT_NE(m->base, spec.image_base);
  EXPECT_TRUE(m->relocated);
  // The slot moves by the distance between the bases: placed at 0x40000000, the image gets
  // 0x31001000 + 0x0F000000 = 0x40001000.
  EXPECT_EQ(mapped32(m, cl::test::kSlotHighLow), m->base + cl::test::kText);
  // The other three slots are named in the relocation block too, but under types that must leave
  // the builder's values alone.
  EXPECT_EQ(mapped32(m, cl::test::kSlotAbsolute), 0x11223344u);
  EXPECT_EQ(mapped32(m, cl::test::kSlotHigh), 0xAABBCCDDu);
  EXPECT_EQ(mapped32(m, cl::test::kSlotDir64), 0x55667788u);
  pe::free_module(m);

  // Moved without relocations: refused, and what was reserved is released.
  spec.relocations = false;
  // Now the relocation directory entry is zero, although a .reloc section is still in the file.
  img = build_pe(spec);
  WatchHost host2;
  host2.refuse_preferred = true;
  EXPECT_EQ(pe::load(img.data(), img.size(), host2, &why), nullptr);
  EXPECT_NE(why.find("relocation"), std::string::npos) << why;
  EXPECT_EQ(host2.releases, 1);
}

TEST(PeLoader, SectionsProtectionsAndTheZeroFilledSection) {
  PeSpec spec;
  std::vector<uint8_t> img = build_pe(spec);
  WatchHost host;
  pe::Module* m = pe::load(img.data(), img.size(), host);
  ASSERT_NE(m, nullptr);
  // .bss has no raw data: one SectionAlignment of zeros, not the junk its
  // PointerToRawData points at.
  const uint8_t* bss = pe::image_bytes(m, cl::test::kBss, 0x1000);
  ASSERT_NE(bss, nullptr);
  // The whole section is read, well past the 64 junk bytes in the file; ASSERT stops at the first
  // wrong byte instead of reporting thousands.
  for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(bss[i], 0) << i;
  // Each section's address is recorded in the copy's VirtualSize field.
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(mapped32(m, cl::test::kSections + 40 * i + 8), m->base + 0x1000 * (i + 1));
  // These follow from the section flags in build_pe(): 0x60000020 has the execute and read bits,
  // 0xC0000040 read and write, 0x40000040 read alone.
  EXPECT_EQ(host.protections[0x1000], pe::kExecuteRead);
  EXPECT_EQ(host.protections[0x2000], pe::kReadWrite);
  EXPECT_EQ(host.protections[0x3000], pe::kReadOnly);
  EXPECT_EQ(host.protections[0x4000], pe::kReadWrite);  // size from SizeOfUninitializedData
  EXPECT_EQ(host.protections.count(0x5000), 0u);        // .reloc is discardable: decommitted
  EXPECT_EQ(host.decommits, std::vector<uint32_t>{0x5000});
  pe::free_module(m);
}

TEST(PeLoader, ProtectionTable) {
  using namespace pe;
  // All eight combinations of execute, read and write come first. Write without read maps to a
  // copy-on-write protection, and the last row shows that the not-cached flag is added to the
  // result by OR.
  struct Case {
    uint32_t ch, prot;
  } cases[] = {
      {0, kNoAccess},
      {kScnWrite, kWriteCopy},
      {kScnRead, kReadOnly},
      {kScnRead | kScnWrite, kReadWrite},
      {kScnExecute, kExecute},
      {kScnExecute | kScnWrite, kExecuteWriteCopy},
      {kScnExecute | kScnRead, kExecuteRead},
      {kScnExecute | kScnRead | kScnWrite, kExecuteReadWrite},
      {kScnRead | kScnNotCached, kReadOnly | kNoCache},
  };
  for (const Case& c : cases) EXPECT_EQ(protection_for(c.ch), c.prot) << std::hex << c.ch;
}

TEST(PeLoader, ImportsGoThroughTheSystemLoaderOnlyWhenPresent) {
  PeSpec spec;
  WatchHost none;
  std::vector<uint8_t> img = build_pe(spec);
  pe::Module* m = pe::load(img.data(), img.size(), none);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(none.loads, 0);
  pe::free_module(m);
  EXPECT_EQ(none.frees, 0);

  // One library mixes an import by name with one by ordinal; "#17" becomes the table entry
  // 0x80000011, whose top bit marks an ordinal.
  spec.imports = {{"KERNEL32.dll", {"Sleep", "#17"}}, {"WINMM.dll", {"timeGetTime"}}};
  PeLayout L;
  img = build_pe(spec, &L);
  WatchHost host;
  m = pe::load(img.data(), img.size(), host);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(host.loads, 2);
  EXPECT_EQ(m->dep_count, 2);
  ASSERT_EQ(host.imports().size(), 2u);
  EXPECT_EQ(host.imports()[0].dll, "KERNEL32.dll");
  EXPECT_EQ(host.imports()[0].functions, (std::vector<std::string>{"Sleep", "#17"}));
  EXPECT_EQ(host.imports()[1].functions, std::vector<std::string>{"timeGetTime"});
  // The address table got placeholder addresses; its terminator stays 0.
  EXPECT_NE(mapped32(m, L.iat[0]), 0u);
  // Two functions of one library must get distinct addresses.
  EXPECT_NE(mapped32(m, L.iat[0] + 4), mapped32(m, L.iat[0]));
  // Two four-byte entries come first, so the terminator is at offset 8.
  EXPECT_EQ(mapped32(m, L.iat[0] + 8), 0u);
  pe::free_module(m);
  EXPECT_EQ(host.frees, 2);

  // A function the system loader cannot find fails the load and frees all.
  WatchHost refusing;
  // This function belongs to the second library, so both are already open when the lookup fails
  // and both have to be closed.
  refusing.refuse_function = "timeGetTime";
  std::string why;
  EXPECT_EQ(pe::load(img.data(), img.size(), refusing, &why), nullptr);
  EXPECT_NE(why.find("timeGetTime"), std::string::npos) << why;
  EXPECT_EQ(refusing.loads, 2);
  EXPECT_EQ(refusing.frees, 2);
  EXPECT_EQ(refusing.releases, 1);
}

TEST(PeLoader, ExportLookupIsExactAndCaseSensitive) {
  PeSpec spec;
  spec.exports = {"SID_Init", "SID_PlayEx", "SID_Stop"};
  std::vector<uint8_t> img = build_pe(spec);
  WatchHost host;
  pe::Module* m = pe::load(img.data(), img.size(), host);
  ASSERT_NE(m, nullptr);
  // The builder spaces exported functions four bytes apart in .text, so the second name is at +4
  // and the third at +8.
  EXPECT_EQ(pe::find_export(m, "SID_PlayEx"), m->base + cl::test::kText + 4);
  EXPECT_EQ(pe::find_export(m, "SID_Stop"), m->base + cl::test::kText + 8);
  // The misses cover an absent name, other letter case, a prefix of a real name, a real name with
  // one letter more, and the empty name.
  for (const char* miss : {"XMR_Play", "sid_playex", "SID_PLAYEX", "SID_Play", "SID_PlayExx", ""})
    EXPECT_EQ(pe::find_export(m, miss), 0u) << miss;
  EXPECT_EQ(pe::export_names(m), spec.exports);
  pe::free_module(m);

  // No export directory at all.
  spec.exports.clear();
  img = build_pe(spec);
  m = pe::load(img.data(), img.size(), host);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(pe::find_export(m, "SID_Init"), 0u);
  pe::free_module(m);
}

TEST(PeLoader, EntryFunctionAttachDetachAndRefusal) {
  PeSpec spec;
  spec.entry = 0x1000;
  std::vector<uint8_t> img = build_pe(spec);
  WatchHost host;
  pe::Module* m = pe::load(img.data(), img.size(), host);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->initialised, 1);
  pe::free_module(m);
  using Log = std::vector<std::pair<uint32_t, uint32_t>>;
  // Loading logs attach (1), freeing logs detach (0), both at the same entry offset.
  EXPECT_EQ(host.entry_log, (Log{{0x1000, 1}, {0x1000, 0}}));

  WatchHost refusing;
  refusing.entry_result = 0;
  std::string why;
  EXPECT_EQ(pe::load(img.data(), img.size(), refusing, &why), nullptr);
  EXPECT_EQ(refusing.entry_log, (Log{{0x1000, 1}}));  // no detach for a refused attach
  EXPECT_EQ(refusing.releases, 1);

  // An entry address of 0 means the library has no entry function: the load succeeds and the host
  // is not called.
  spec.entry = 0;
  img = build_pe(spec);
  WatchHost quiet;
  m = pe::load(img.data(), img.size(), quiet);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->initialised, 0);
  pe::free_module(m);
  EXPECT_TRUE(quiet.entry_log.empty());

  pe::free_module(nullptr);  // freeing none does nothing
}

// Damaged and hostile images are refused with a reason, never a crash.
TEST(PeLoader, DamagedImagesAreRefused) {
  PeSpec spec;
  spec.exports = {"XMR_Init", "XMR_Play"};
  spec.imports = {{"KERNEL32.dll", {"Sleep"}}};
  PeLayout L;
  // Kept const as the reference; each case damages its own copy.
  const std::vector<uint8_t> good = build_pe(spec, &L);
  using cl::test::kNt;
  using cl::test::kOpt;
  using cl::test::kSections;
  using cl::test::set32;
  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    bool moved;  // load with the preferred base refused
  };
  const uint32_t rd = L.rdata_raw;  // file offset of .rdata (VA 0x3000)
  // .reloc is the fifth section, so its header is 4 * 40 bytes into the table; the field at +20 is
  // its file offset.
  const uint32_t rl = cl::test::get32(good, kSections + 4 * 40 + 20);  // file offset of .reloc
  // Many values are chosen against the image size of 0x6000. The relocation page 0x5FFF puts a
  // four-byte target up to 0x6003, the thunk table at 0x5FFE ends its first entry at 0x6002, and
  // the two export name pointers at 0x5FFC reach 0x6004. Relocation cases set `moved`, because the
  // block matters only when the image is away from its preferred base.
  const Case cases[] = {
      {"no MZ", [](auto& b) { b[0] = 'X'; }, false},
      {"e_lfanew outside", [](auto& b) { set32(b, 0x3C, 0x7FFFFFF0); }, false},
      {"e_lfanew negative", [](auto& b) { set32(b, 0x3C, 0xFFFFFFFC); }, false},
      {"no PE", [](auto& b) { b[kNt + 1] = 'X'; }, false},
      {"PE32+", [](auto& b) { cl::test::set16(b, kOpt, 0x20B); }, false},
      {"optional header cut", [](auto& b) { cl::test::set16(b, kNt + 20, 0xFFFF); }, false},
      {"image over 64 MiB", [](auto& b) { set32(b, kOpt + 56, 64u * 1024 * 1024 + 1); }, false},
      {"image size 0", [](auto& b) { set32(b, kOpt + 56, 0); }, false},
      {"headers beyond file", [](auto& b) { set32(b, kOpt + 60, 0x7FFFFFFF); }, false},
      {"section table beyond headers", [](auto& b) { cl::test::set16(b, kNt + 6, 200); }, false},
      {"raw data outside file", [](auto& b) { set32(b, kSections + 40 + 20, 0xFFFFFF00); }, false},
      {"raw size huge", [](auto& b) { set32(b, kSections + 40 + 16, 0xFFFFFFFF); }, false},
      {"section outside image", [](auto& b) { set32(b, kSections + 40 + 12, 0x5F00); }, false},
      {"bss outside image", [](auto& b) { set32(b, kSections + 3 * 40 + 12, 0xFFFFF000); }, false},
      {"directory outside image", [](auto& b) { set32(b, kOpt + 96 + 8 * 2 + 4, 0x10000); }, false},
      {"directory wraps",
       [](auto& b) {
         // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, so a plain comparison of the sum with the
         // image size would accept it.
         set32(b, kOpt + 96 + 8 * 3, 0xFFFFFFF0);
         set32(b, kOpt + 96 + 8 * 3 + 4, 0x20);
       },
       false},
      {"relocation block of size 0", [&](auto& b) { set32(b, rl + 4, 0); }, true},
      {"relocation block past directory", [&](auto& b) { set32(b, rl + 4, 0x400); }, true},
      {"relocation target outside", [&](auto& b) { set32(b, rl, 0x5FFF); }, true},
      {"import name off image",
       [&](auto& b) { set32(b, rd + (L.import_dir - 0x3000) + 12, 0x6000); }, false},
      {"import thunks off image", [&](auto& b) { set32(b, rd + (L.import_dir - 0x3000), 0x5FFE); },
       false},
      {"export names off image", [&](auto& b) { set32(b, rd + 32, 0x5FFC); }, false},
      {"export functions off image", [&](auto& b) { set32(b, rd + 20, 0x40000000); }, false},
      {"exported name off image", [&](auto& b) { set32(b, rd + 48, 0x6000); }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.mutate(b);
    WatchHost host;
    host.refuse_preferred = c.moved;
    std::string why;
    pe::Module* m = pe::load(b.data(), b.size(), host, &why);
    EXPECT_EQ(m, nullptr) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    // However far the load got before refusing, each library it opened has to be closed again.
    EXPECT_EQ(host.loads, host.frees) << c.what;
    // Normally null, which is allowed; it matters only if a damaged image loads after all.
    pe::free_module(m);
  }
  // Cut anywhere, the file is refused or loads; it is never read past its end.
  for (size_t n :
       {size_t(0), size_t(1), size_t(63), size_t(0x100), size_t(0x200), good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    WatchHost host;
    // Even the cut of one byte must be refused: the raw data of .reloc, padded to 0x200, reaches
    // to the very end of the file.
    EXPECT_EQ(pe::load(cut.data(), cut.size(), host), nullptr) << n;
  }
}

// Random damage to a valid image: every outcome is a clean load or a refusal.
TEST(PeLoader, RandomDamageNeverCrashes) {
  PeSpec spec;
  spec.exports = {"SID_Init", "SID_PlayEx", "SID_Stop"};
  spec.imports = {{"KERNEL32.dll", {"Sleep", "#3"}}};
  const std::vector<uint8_t> good = build_pe(spec);
  // The fixed seed makes the same damage on each run.
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<uint8_t> b = good;
    int hits = 1 + int(rng() % 4);
    // Two times in three the offset is in 0 to 0x3FF, the headers and .text, or in 0x600 to 0x9FF,
    // where .rdata begins; otherwise it is anywhere in the file.
    for (int h = 0; h < hits; ++h) {
      // Mostly the headers and tables, where damage matters.
      size_t at = (rng() % 3 == 0) ? rng() % b.size() : rng() % 0x400 + (rng() % 2) * 0x600;
      if (at >= b.size()) continue;
      // Half the hits replace the byte, the others flip a single bit, which leaves the value
      // closer to a plausible one.
      if (rng() % 2)
        b[at] = uint8_t(rng());
      else
        b[at] ^= uint8_t(1u << (rng() % 8));
    }
    WatchHost host;
    // Odd rounds refuse the preferred base, so damaged relocation data is exercised as well.
    host.refuse_preferred = (iter % 2) == 1;
    pe::Module* m = pe::load(b.data(), b.size(), host);
    if (m) {
      ++loaded;
      // An image can load and still have damaged export tables. The results are ignored, since the
      // walk only has to finish.
      pe::find_export(m, "SID_PlayEx");
      pe::export_names(m);
      pe::free_module(m);
    }
    EXPECT_EQ(host.loads, host.frees);
  }
  // If every image were refused, the export walk above would never have run.
  EXPECT_GT(loaded, 0);
}

// A real DLL from the i686 MinGW cross compiler, when it is installed.
TEST(PeLoader, RealMinGwDll) {
  if (std::system("command -v i686-w64-mingw32-gcc >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "i686-w64-mingw32-gcc is not installed";
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/cl_mingw_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    // The stream lives in its own block so that the source is flushed and closed before the
    // compiler opens it.
    std::ofstream src(dir + "/lib.c");
    src << "#include <windows.h>\n"
           "static int ready;\n"
           "__declspec(dllexport) int __stdcall SID_Init(void* w) { ready = w != 0; Sleep(0); "
           "return 0; }\n"
           "__declspec(dllexport) int __stdcall SID_PlayEx(const void* d, int n) { return ready + "
           "n + (d != 0); }\n"
           "__declspec(dllexport) int __stdcall SID_Stop(void) { ready = 0; return GetTickCount() "
           "!= 0; }\n"
           "BOOL WINAPI DllMain(HINSTANCE h, DWORD r, LPVOID p) { (void)h; (void)r; (void)p; "
           "return TRUE; }\n";
  }
  // --kill-at removes the stdcall suffix, so SID_Init@4 is exported as SID_Init. The steps are
  // joined by &&, so a failure in any of them gives a nonzero status.
  std::string cmd = "cd " + dir +
                    " && i686-w64-mingw32-gcc -O1 -shared -Wl,--kill-at -o lib.dll lib.c 2>err.txt"
                    " && i686-w64-mingw32-objdump -p lib.dll > dump.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "cross compile failed";
  std::ifstream f(dir + "/lib.dll", std::ios::binary);
  // The library is read whole into memory here, before its directory is deleted further down.
  std::vector<uint8_t> dll((std::istreambuf_iterator<char>(f)), {});

  // objdump's export name table and import DLL names.
  std::ifstream d(dir + "/dump.txt");
  std::string line;
  std::set<std::string> want_exports, want_dlls;
  bool in_names = false;
  while (std::getline(d, line)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_names = true;
      continue;
    }
    if (in_names) {
      auto close = line.find(']');
      // The first line without a bracketed number ends the name table.
      if (line.find('[') == std::string::npos || close == std::string::npos) {
        in_names = false;
      } else {
        // Skips the bracket and the space after it: "[   0] SID_Init" gives "SID_Init".
        want_exports.insert(line.substr(close + 2));
      }
    }
    auto dn = line.find("DLL Name: ");
    // "DLL Name: " is ten characters long, so the library name starts at dn + 10.
    if (dn != std::string::npos) want_dlls.insert(line.substr(dn + 10));
  }
  std::system(("rm -rf " + dir).c_str());
  // Checks that the dump was parsed as expected before its names serve as the reference for the
  // loader.
  ASSERT_EQ(want_exports, (std::set<std::string>{"SID_Init", "SID_PlayEx", "SID_Stop"}));

  // The same library is loaded at its preferred base and then away from it, where the linker's own
  // relocations are applied.
  for (bool moved : {false, true}) {
    WatchHost host;
    host.refuse_preferred = moved;
    std::string why;
    pe::Module* m = pe::load(dll.data(), dll.size(), host, &why);
    ASSERT_NE(m, nullptr) << why;
    EXPECT_EQ(m->relocated, moved);
    auto names = pe::export_names(m);
    // Compared as sets, so the order of names does not matter.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want_exports);
    for (const std::string& n : want_exports) EXPECT_NE(pe::find_export(m, n.c_str()), 0u) << n;
    std::set<std::string> dlls;
    for (const pe::ImportRecord& r : host.imports()) dlls.insert(r.dll);
    EXPECT_EQ(dlls, want_dlls);
    // The linked library has an entry function, and the watching host answers its attach call with
    // success.
    EXPECT_EQ(m->initialised, 1);
    pe::free_module(m);
  }
}
