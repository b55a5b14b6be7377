// In-memory loader for 32-bit Windows DLL images (PE32).
//
// The loader lays a DLL file image out in memory the way the PE/COFF format
// prescribes, applies HIGHLOW base relocations, resolves the image's imports
// through a system loader, sets page protections and calls the entry function,
// then finds exports by exact name and frees everything again.
//
// Everything outside the image itself comes through a Host: address space
// (reserve, commit, decommit, protect, release), the system loader and the
// entry call. Addresses the image sees are 32-bit; the host says where the
// image's bytes live in this process. LinuxHost is the form used here: it
// maps memory with mmap/mprotect, records imports without binding them to any
// code, and never runs the image's machine code.
//
// Every read is checked against the length of the file image and against
// SizeOfImage; a damaged or hostile image is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cl::music::pe {

// Page protections, by their values in the format's world.
enum : uint32_t {
  kNoAccess = 0x01,
  kReadOnly = 0x02,
  kReadWrite = 0x04,
  kWriteCopy = 0x08,
  kExecute = 0x10,
  kExecuteRead = 0x20,
  kExecuteReadWrite = 0x40,
  kExecuteWriteCopy = 0x80,
  kNoCache = 0x200,
};

// Section characteristics used by the loader.
enum : uint32_t {
  kScnCntInitialized = 0x00000040,
  kScnCntUninitialized = 0x00000080,
  kScnDiscardable = 0x02000000,
  kScnNotCached = 0x04000000,
  kScnExecute = 0x20000000,
  kScnRead = 0x40000000,
  kScnWrite = 0x80000000,
};

inline constexpr uint32_t kMaxImageSize = 64u * 1024 * 1024;

// The protection of a section with these characteristics (no-cache included).
uint32_t protection_for(uint32_t characteristics);
std::string protection_name(uint32_t prot);

using SysLib = uintptr_t;  // a system library handle, 0 = none

class Host {
 public:
  virtual ~Host() = default;
  // Reserves `size` bytes of address space at the 32-bit address `want`, or
  // anywhere when want is 0. Returns the bytes in this process and the 32-bit
  // address the image sees for them in *va; nullptr when refused.
  virtual uint8_t* reserve(uint32_t want, uint32_t size, uint32_t* va) = 0;
  // Commits read-write; pages committed for the first time read as zero.
  virtual bool commit(uint8_t* at, uint32_t size) = 0;
  virtual void decommit(uint8_t* at, uint32_t size) = 0;
  // Changes the protection (a kNoAccess..kExecuteWriteCopy value, maybe | kNoCache).
  virtual bool protect(uint8_t* at, uint32_t size, uint32_t prot) = 0;
  virtual void release(uint8_t* base, uint32_t size) = 0;
  // The system loader.
  virtual SysLib load_library(const char* name) = 0;
  // A function of a system library by name, or by ordinal when name is null.
  // 0 when not found.
  virtual uint32_t find_function(SysLib lib, const char* name, uint16_t ordinal) = 0;
  virtual void free_library(SysLib lib) = 0;
  // Calls the entry function at `entry` as f(base, reason, 0) with the standard
  // calling convention. reason: 1 attach, 0 detach.
  virtual int32_t call_entry(uint32_t entry, uint32_t base, uint32_t reason) = 0;
};

// What the Linux host recorded for one system library.
struct ImportRecord {
  std::string dll;
  std::vector<std::string> functions;  // "name" or "#ordinal", in resolution order
  int refs = 0;
};

// The Linux host: mmap/mprotect memory (pages stay readable and are never made
// executable, since nothing runs in them), a recording system loader that
// hands out placeholder addresses, and an entry call that accepts without
// running anything.
class LinuxHost : public Host {
 public:
  uint8_t* reserve(uint32_t want, uint32_t size, uint32_t* va) override;
  bool commit(uint8_t* at, uint32_t size) override;
  void decommit(uint8_t* at, uint32_t size) override;
  bool protect(uint8_t* at, uint32_t size, uint32_t prot) override;
  void release(uint8_t* base, uint32_t size) override;
  SysLib load_library(const char* name) override;
  uint32_t find_function(SysLib lib, const char* name, uint16_t ordinal) override;
  void free_library(SysLib lib) override;
  int32_t call_entry(uint32_t entry, uint32_t base, uint32_t reason) override;

  // Everything the image imported (libraries stay listed after they are freed).
  const std::vector<ImportRecord>& imports() const { return imports_; }
  int entry_calls() const { return entry_calls_; }

 private:
  std::vector<ImportRecord> imports_;
  size_t recorded_names_ = 0;
  uint32_t next_address_ = 0;
  int entry_calls_ = 0;
};

// ---------------------------------------------------------------------------
// Headers, as read from a file image without mapping it
// ---------------------------------------------------------------------------

struct Section {
  std::string name;  // up to 8 characters
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_pointer = 0;
  uint32_t characteristics = 0;
};

struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

enum : int { kDirExport = 0, kDirImport = 1, kDirBaseReloc = 5 };

struct Headers {
  uint32_t nt_offset = 0;  // e_lfanew
  uint16_t machine = 0;
  uint16_t file_characteristics = 0;
  uint32_t section_table = 0;  // file offset of the first section header
  uint32_t image_base = 0;     // preferred
  uint32_t section_alignment = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t entry_point = 0;  // AddressOfEntryPoint
  uint32_t size_of_initialized = 0;
  uint32_t size_of_uninitialized = 0;
  std::vector<Section> sections;
  Directory dirs[16];
};

// Reads and checks the headers of a file image of `len` bytes: "MZ", e_lfanew,
// "PE\0\0", a PE32 optional header, SizeOfImage (1 .. 64 MiB), SizeOfHeaders,
// every section's raw data and virtual range and every directory. On failure
// returns false with a one-line reason.
bool read_headers(const uint8_t* data, size_t len, Headers& out, std::string& why);

// ---------------------------------------------------------------------------
// Loaded library
// ---------------------------------------------------------------------------

struct Module {
  Host* host = nullptr;
  uint8_t* mem = nullptr;    // the mapped image in this process
  uint32_t base = 0;         // code base, as the image sees it
  uint32_t size = 0;         // SizeOfImage
  uint32_t nt_offset = 0;    // the NT headers inside the mapped copy
  uint32_t entry_point = 0;  // AddressOfEntryPoint
  std::vector<SysLib> deps;  // in import order
  int32_t dep_count = 0;
  int32_t initialised = 0;
  bool relocated = false;  // the image did not get its preferred base
};

// Loads a file image of `len` bytes. Returns nullptr on failure (with *why set
// when given); everything allocated for it is released then.
Module* load(const uint8_t* data, size_t len, Host& host, std::string* why = nullptr);
// The address of the export named exactly `name` (case-sensitive), or 0.
uint32_t find_export(const Module* m, const char* name);
// Exported names in the order of the name table (at most `max`).
std::vector<std::string> export_names(const Module* m, size_t max = 4096);
// Frees a loaded library; none (nullptr) is accepted and does nothing.
void free_module(Module* m);

// Reads through the mapped image, inside its bounds (false when outside).
bool read_u32(const Module* m, uint32_t rva, uint32_t& out);
const uint8_t* image_bytes(const Module* m, uint32_t rva, uint32_t n);

}  // namespace cl::music::pe
