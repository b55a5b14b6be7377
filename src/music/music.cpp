/*
 * Starts and stops the demo's music, and describes its player library and music data for a report.
 * start() maps the demo's own DLL image to check its exports, takes a player library from the
 * factory or the built-in set, looks up its entry points by name and hands it the music data. The
 * playing half shares one State, and stop() has to call the library's entry points before
 * release() drops it. The report half reads the same blocks through Report, which writes JSON or
 * text, and leaves that State alone.
 */
#include "music/music.h"

#ifndef __EMSCRIPTEN__  // the web player describes no music (no `info` there)
#include <sidplayfp/SidTune.h>
#include <sidplayfp/SidTuneInfo.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "music/mixer.h"
#ifndef __EMSCRIPTEN__
#include "music/mptlib.h"
#else
namespace cl::music::mpt {
inline bool load() { return true; }  // the web page plays the modules
}  // namespace cl::music::mpt
#endif
#include "music/pe_loader.h"

namespace cl::music {

using image::Block;

namespace {

// The MUS block is read at offset 8 for the player kind, 12 for the stored size and 16 for the
// data, which is this many bytes long.
constexpr uint32_t kMusicArea = 524288;  // MUS 16
constexpr uint32_t kDllArea = 161280;    // DLL 8
// Kind values index State::kinds, so this has to exceed the highest of them.
constexpr int kKinds = 4;

// The order is fixed: start() and stop() pick entries by index. The number after @ is the stdcall
// argument size in bytes, so _FMUSIC_LoadSongEx@24 takes six 4-byte arguments, the six that
// start() passes.
const char* const kFmodNames[] = {"_FSOUND_Init@12",           "_FSOUND_Close@0",
                                  "_FMUSIC_SetMasterVolume@8", "_FMUSIC_FreeSong@4",
                                  "_FMUSIC_LoadSongEx@24",     "_FMUSIC_PlaySong@4"};
const char* const kV2Names[] = {"LIBV2_Play", "LIBV2_Stop"};
const char* const kXmrNames[] = {"XMR_Init", "XMR_Play", "XMR_Stop"};
const char* const kSidNames[] = {"SID_Init", "SID_PlayEx", "SID_Stop"};

// Per-kind music state; entry points in the order of entry_names().
struct KindState {
  std::unique_ptr<Library> lib;
  // Sized for the longest name list, FMOD's six; the shorter lists leave the tail null.
  Entry fn[6] = {};
  void* song = nullptr;  // FMOD
  bool started = false;  // the library is held and its entry points were found
};

struct State {
  KindState kinds[kKinds];
  int calls = 0;                // toggle calls so far
  pe::LinuxHost host;           // records what the mapped image imports
  // Owned here and freed by free_image(). There is one image for all kinds, so releasing any kind
  // drops it.
  pe::Module* image = nullptr;  // the DLL block (or fmod.dll), mapped and checked
  std::vector<uint8_t> file;    // fmod.dll read from disk
  LibraryFactory factory;
};

State& st() {
  static State s;
  return s;
}

// The module goes before the file bytes it was mapped from. shrink_to_fit() asks for the memory
// back, which clear() alone would keep.
void free_image() {
  State& s = st();
  pe::free_module(s.image);
  s.image = nullptr;
  s.file.clear();
  s.file.shrink_to_fit();
}

bool dll_block_empty() {
  const uint8_t* p = cl::run().image.area(Block::DLL, 8);
  // The OR is zero only when all four bytes are, so a block counts as empty by its first four
  // bytes alone.
  return !p || (p[0] | p[1] | p[2] | p[3]) == 0;
}

// Reads a whole file of at most 64 MiB.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  std::streamoff n = f.tellg();
  // n is -1 when the position cannot be read and 0 for an empty file; both are refused before the
  // cast to size_t.
  if (n <= 0 || n > std::streamoff(pe::kMaxImageSize)) return false;
  f.seekg(0);
  out.resize(size_t(n));
  f.read(reinterpret_cast<char*>(out.data()), n);
  return bool(f);
}

std::string fmod_dll_path() {
  std::string dir = plat::program_dir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "fmod.dll";
}

// The library image of a kind: the DLL block, or for FMOD "fmod.dll" from the
// program directory when the block is empty. Empty when there is none.
struct ImageBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string source;
  std::string block, field;  // where the warnings point: the DLL block, or nowhere
};
// The returned data points into the run's image or into `file`, so `file` must outlive the result
// and stay unchanged. A filled DLL block wins over fmod.dll on disk, and the other kinds have no
// file to fall back on.
ImageBytes library_image(Kind k, std::vector<uint8_t>& file) {
  ImageBytes b;
  if (!dll_block_empty()) {
    b.data = cl::run().image.area(Block::DLL, 8);
    b.size = kDllArea;
    b.source = "the DLL block";
    b.block = "DLL";
    b.field = "library.dll";
  } else if (k == Kind::FMOD && read_file(fmod_dll_path(), file)) {
    b.data = file.data();
    b.size = file.size();
    b.source = fmod_dll_path();
  }
  return b;
}

// Maps the demo's own library image and says whether it serves the kind. Our
// built-in library plays either way; the image's code never runs here.
void map_and_check(Kind k) {
  // A failure here only warns: start() goes on to its player library whatever the outcome. Without
  // any image there is no warning at all.
  State& s = st();
  ImageBytes b = library_image(k, s.file);
  if (!b.data) return;
  std::string why;
  s.image = pe::load(b.data, b.size, s.host, &why);
  if (!s.image) {
    plat::warn(b.block, b.field,
               "the player library in " + b.source + " cannot be mapped (" + why +
                   "); the built-in " + kind_name(k) + " library plays");
    s.file.clear();
    return;
  }
  EntryNames en = entry_names(k);
  for (int i = 0; i < en.count; ++i) {
    if (!pe::find_export(s.image, en.names[i])) {
      plat::warn(b.block, b.field,
                 "the player library in " + b.source + " does not export \"" + en.names[i] +
                     "\" for " + kind_name(k) + " music; the built-in library plays");
      // One missing name is enough to report; the image stays mapped until free_image().
      return;
    }
  }
}

// The music data: the area itself with the stored size, or the unpacked payload.
image::Content music_data() {
  const uint8_t* area = cl::run().image.area(Block::MUS, 16);
  if (!area) return image::Content{nullptr, 0, false, false};
  int32_t stored = cl::run().settings.music_size;
  // The sign is tested first because a negative size would turn into a huge unsigned one. A size
  // of 600000 becomes 524288 and -1 becomes 0. Data that begins with the packed mark gets the same
  // clamp without the warning.
  if (stored < 0 || uint32_t(stored) > kMusicArea) {
    bool packed = area[0] == 'Z' && area[1] == 'E' && area[2] == 'V' && area[3] == 'A';
    if (!packed)
      plat::warn("MUS", "music.size_bytes",
                 "music size " + std::to_string(stored) + " does not fit the music area; using " +
                     (stored < 0 ? std::string("0") : std::to_string(kMusicArea)));
    stored = stored < 0 ? 0 : int32_t(kMusicArea);
  }
  return image::open_payload(area, kMusicArea, size_t(stored), "music", "MUS", "music.data");
}

// Drops the library and the pointers looked up in it together, so none outlives it. The song is
// only forgotten here, so stop() has to free it through the library first.
void release(KindState& ks) {
  ks.lib.reset();
  std::fill(std::begin(ks.fn), std::end(ks.fn), nullptr);
  ks.song = nullptr;
  ks.started = false;
  free_image();
}

// Casts entry i to the signature F. Nothing checks the pair, so index and type must both match the
// name list: for FMOD, 4 goes with FMUSIC_LoadSongEx_fn.
template <typename F>
F fn(const KindState& ks, int i) {
  return reinterpret_cast<F>(ks.fn[i]);
}

void start(Kind k) {
  State& s = st();
  KindState& ks = s.kinds[int(k)];
  map_and_check(k);
  // A factory that is set decides alone: if it returns null, the built-in library is not tried
  // instead.
  ks.lib = s.factory ? s.factory(k) : builtin_library(k);
  if (!ks.lib) {
    plat::warn("MUS", "music.player_kind",
               std::string("no ") + kind_name(k) + " player library; the demo runs silent");
    release(ks);
    return;
  }
  EntryNames en = entry_names(k);
  for (int i = 0; i < en.count; ++i) {
    ks.fn[i] = ks.lib->lookup(en.names[i]);
    // Every name must resolve before any entry is called, which lets the calls below and in stop()
    // skip null checks.
    if (!ks.fn[i]) {
      plat::warn("MUS", "music.player_kind",
                 std::string("the ") + kind_name(k) + " player library lacks \"" + en.names[i] +
                     "\"; the demo runs silent");
      release(ks);
      return;
    }
  }
  // Set before the player is called, and kept when the music turns out to be unreadable. The
  // library is held either way, and the next toggle() must reach stop() to let it go.
  ks.started = true;

  switch (k) {
    case Kind::V2: {
      image::Content c = music_data();
      // V2 gets the address only, while the other three kinds are also given the size.
      fn<LIBV2_Play_fn>(ks, 0)(c.data);
      break;
    }
    case Kind::XMR: {
      image::Content c = music_data();
      fn<XMR_Init_fn>(ks, 0)(c.data, int32_t(c.size));
      fn<XMR_Play_fn>(ks, 1)();
      break;
    }
    case Kind::SID: {
      bool windowed = cl::run().settings.screen_mode != 1 && plat::window_open();
      // SID_Init reports success as 0. It gets the window handle only when the screen mode is not
      // 1 and a window is open, otherwise 0.
      if (fn<SID_Init_fn>(ks, 0)(windowed ? kPlayerWindowHandle : 0) == 0) {
        image::Content c = music_data();
        fn<SID_PlayEx_fn>(ks, 1)(c.data, int32_t(c.size));
      } else {
        plat::warn("MUS", "", "the SID player cannot start its audio output; the demo runs silent");
      }
      break;
    }
    case Kind::FMOD: {
      // 44100 is the rate at which the mixer's sources render.
      fn<FSOUND_Init_fn>(ks, 0)(44100, 32, 0);
      image::Content c = music_data();
      // With kLoadMemory the first argument is the module's bytes rather than a file name, hence
      // the cast and the explicit length.
      ks.song =
          fn<FMUSIC_LoadSongEx_fn>(ks, 4)(reinterpret_cast<const char*>(c.data), 0, int32_t(c.size),
                                          kLoadMemory | kLoopNormal, nullptr, 0);
      if (ks.song) {
        fn<FMUSIC_PlaySong_fn>(ks, 5)(ks.song);
        fn<FMUSIC_SetMasterVolume_fn>(ks, 2)(ks.song, 256);
      } else if (mpt::load()) {  // a missing libopenmpt has been reported already
        plat::warn("MUS", "music.data",
                   "the music cannot be read as a tracker module; the demo runs silent");
      }
      break;
    }
  }
}

// Needs a started kind, since the entries are called unchecked. For FMOD the song is freed while
// the library is still open, and a song that failed to load is skipped.
void stop(Kind k) {
  KindState& ks = st().kinds[int(k)];
  switch (k) {
    case Kind::V2: fn<LIBV2_Stop_fn>(ks, 1)(); break;
    case Kind::XMR: fn<XMR_Stop_fn>(ks, 2)(); break;
    case Kind::SID: fn<SID_Stop_fn>(ks, 2)(); break;
    case Kind::FMOD:
      if (ks.song) fn<FMUSIC_FreeSong_fn>(ks, 3)(ks.song);
      fn<FSOUND_Close_fn>(ks, 1)();
      break;
  }
  release(ks);
}

}  // namespace

// Every value outside 1 to 3 selects FMOD, so 0, 7 and -1 all do.
Kind kind_of(int32_t player_kind) {
  switch (player_kind) {
    case 1: return Kind::V2;
    case 2: return Kind::XMR;
    case 3: return Kind::SID;
    default: return Kind::FMOD;
  }
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::V2: return "V2";
    case Kind::XMR: return "XMR";
    case Kind::SID: return "SID";
    default: return "FMOD";
  }
}

EntryNames entry_names(Kind k) {
  switch (k) {
    case Kind::V2: return {kV2Names, 2};
    case Kind::XMR: return {kXmrNames, 3};
    case Kind::SID: return {kSidNames, 3};
    default: return {kFmodNames, 6};
  }
}

// Takes effect at the next start(); a library already held keeps playing.
void set_library_factory(LibraryFactory f) { st().factory = std::move(f); }

// True while a library is held, even if its music could not be read and nothing sounds.
bool running() {
  for (const KindState& ks : st().kinds)
    if (ks.started) return true;
  return false;
}

void toggle() {
  State& s = st();
  // Counted before the music switch is tested, so only the very first call can start music. With
  // the switch on, the first call starts, the second stops and the third does nothing. If the
  // switch is off at the first call, turning it on later does not make toggle() start anything.
  bool startup = s.calls++ == 0;
  if (plat::window_open()) plat::activate_window();
  if (cl::run().settings.sw.music == 0) return;
  Kind k = kind_of(cl::run().settings.player_kind);
  if (s.kinds[int(k)].started)
    stop(k);
  else if (startup)
    start(k);
}

plat::AudioPull offline_pull() { return &mix::pull; }

// Leaves the call count alone, so once toggle() has been called it will not start the music again
// after a halt; restart_at() does.
void halt() {
  for (int k = 0; k < kKinds; ++k)
    if (st().kinds[k].started) stop(Kind(k));
}

void restart_at(int64_t frames) {
  halt();
  if (cl::run().settings.sw.music == 0) return;
  start(kind_of(cl::run().settings.player_kind));
  // Has to follow start(), because the mixer skips within the playing source. The frames are
  // rendered and dropped: 441000 of them are ten seconds of music.
  if (frames > 0) mix::skip(frames);
}

int64_t position() { return mix::position(); }

void skip_frames(int64_t frames) {
  if (frames > 0) mix::skip(frames);
}

// Unlike halt(), this drops the libraries without calling their stop entries and sets the call
// count back to 0, so the next toggle() can start music again. The factory stays set. The image
// goes before the host it was loaded with.
void reset() {
  State& s = st();
  for (KindState& ks : s.kinds) {
    ks.lib.reset();
    ks = KindState{};
  }
  mix::reset_builtin();
  free_image();
  s.calls = 0;
  s.host = pe::LinuxHost{};
}

// ---------------------------------------------------------------------------
// The report for `copperline info`
// ---------------------------------------------------------------------------

namespace {

// A tiny ordered writer that emits either JSON or indented "key: value" text.
class Report {
 public:
  explicit Report(bool json) : json_(json) {}
  bool json() const { return json_; }
  // Text only: a titled block of lines.
  void lines(const std::string& key, const std::vector<std::string>& items) {
    sep();
    out_ += indent() + key + ":" + (items.empty() ? " (none)" : "") + "\n";
    for (const std::string& l : items) {
      out_ += indent();
      out_ += "  ";
      out_ += plat::terminal_safe(l);
      out_ += '\n';
    }
  }
  void field(const std::string& key, const std::string& v) {
    raw(key, quote(v), plat::terminal_safe(v));
  }
  void field(const std::string& key, int64_t v) { raw(key, std::to_string(v), std::to_string(v)); }
  // A string literal passed to field() would land here, because pointer to bool beats the
  // conversion to std::string. Callers therefore wrap literals in std::string, and cast 32-bit
  // numbers to int64_t, which would otherwise be ambiguous.
  void field(const std::string& key, bool v) { raw(key, v ? "true" : "false", v ? "yes" : "no"); }
  // JSON has no hexadecimal numbers, so it gets the decimal value: 4096 is 4096 there and
  // 0x00001000 in the text.
  void hex(const std::string& key, uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    raw(key, std::to_string(v), b);
  }
  void list(const std::string& key, const std::vector<std::string>& items) {
    std::string j = "[", t;
    for (size_t i = 0; i < items.size(); ++i) {
      j += (i ? ", " : "") + quote(items[i]);
      if (i) t += ", ";
      t += plat::terminal_safe(items[i]);
    }
    raw(key, j + "]", t.empty() ? "(none)" : t);
  }
  // The bracket is written before the level is pushed, so it sits at the parent's indent. Inside
  // an array the key is ignored, and text shows a lone dash instead. Each open() needs its
  // close().
  void open(const std::string& key, bool array = false) {
    sep();
    if (json_) {
      out_ += indent() + (in_array() ? "" : quote(key) + ": ") + (array ? "[" : "{");
    } else {
      out_ += indent() + (in_array() ? "-" : key + ":") + "\n";
    }
    stack_.push_back({array, true});
  }
  void close() {
    bool array = stack_.back().array;
    bool empty = stack_.back().first;
    // Popped first, so that the closing bracket lines up with the line that opened it. An empty
    // level closes on the same line, as [] or {}.
    stack_.pop_back();
    if (!json_) return;
    if (!empty) {
      out_.push_back('\n');
      out_.append(indent());
    }
    out_.push_back(array ? ']' : '}');
  }
  std::string done() {
    // The outer braces are added only here, which is why indent() starts at two spaces with an
    // empty stack.
    if (json_) return "{" + out_ + "\n}";
    return out_;
  }

 private:
  // One open object or array; `first` holds until something is written into it.
  struct Level {
    bool array;
    bool first;
  };
  static std::string quote(const std::string& s) { return plat::json_quote(s); }
  bool in_array() const { return !stack_.empty() && stack_.back().array; }
  std::string indent() const { return std::string(2 * (stack_.size() + 1), ' '); }
  // Runs before each item. JSON puts the comma in front of an item rather than after it, so the
  // last one never has a trailing comma; text needs no separator, as its lines end themselves.
  void sep() {
    bool& first = stack_.empty() ? top_first_ : stack_.back().first;
    if (json_) out_ += first ? "\n" : ",\n";
    first = false;
  }
  // Takes the value in both forms, and `j` must already be valid JSON, with strings quoted by the
  // caller.
  void raw(const std::string& key, const std::string& j, const std::string& t) {
    sep();
    if (json_)
      out_ += indent() + (in_array() ? "" : quote(key) + ": ") + j;
    else
      out_ += indent() + (in_array() ? "- " : key + ": ") + t + "\n";
  }
  bool json_;
  bool top_first_ = true;
  std::string out_;
  std::vector<Level> stack_;
};

std::string section_protection(const pe::Section& s) {
  return (s.characteristics & pe::kScnDiscardable)
             ? std::string("discarded")
             : pe::protection_name(pe::protection_for(s.characteristics));
}

// Makes names from the image fit to print: at most 80 characters, with a question mark for each
// byte outside printable ASCII. A two-byte UTF-8 letter becomes two of them, and null gives an
// empty string.
std::string printable(const char* s) {
  std::string o;
  for (const char* p = s; p && *p && o.size() < 80; ++p) o += (*p >= 32 && *p < 127) ? *p : '?';
  return o;
}

void describe_music(Report& r) {
  r.open("music");
  r.field("switch", cl::run().settings.sw.music != 0);
  // Kind and size come from the image block itself and not from the run's settings, so the report
  // shows the stored numbers, even a size that does not fit.
  r.field("player_kind", int64_t(cl::run().image.i32(Block::MUS, 8)));
  Kind k = kind_of(cl::run().image.i32(Block::MUS, 8));
  r.field("library", std::string(kind_name(k)));
  // The library code the image carries never runs here: our own players stand in.
  r.field("plays_with", std::string(k == Kind::SID  ? "built-in SID player"
                                    : k == Kind::V2 ? "none (silent)"
                                                    : "built-in module player"));
  int32_t stored = cl::run().image.i32(Block::MUS, 12);
  r.field("stored_size", int64_t(stored));
  const uint8_t* area = cl::run().image.area(Block::MUS, 16);
  if (area) {
    bool packed = area[0] == 'Z' && area[1] == 'E' && area[2] == 'V' && area[3] == 'A';
    r.field("packed", packed);
    image::Content c = image::open_payload(area, kMusicArea,
                                           size_t(std::clamp<int64_t>(stored, 0, kMusicArea)), "");
    r.field("damaged", !c.ok);
    r.field("data_size", int64_t(c.ok ? c.size : 0));
#ifndef __EMSCRIPTEN__
    if (c.ok && c.size > 0 && k == Kind::SID) {
      SidTune tune(c.data, uint_least32_t(c.size));
      r.field("format",
              std::string(tune.getStatus() ? tune.getInfo()->formatString() : "unreadable"));
      if (tune.getStatus()) {
        const SidTuneInfo* ti = tune.getInfo();
        r.field("title", printable(ti->numberOfInfoStrings() > 0 ? ti->infoString(0) : ""));
        r.field("songs", int64_t(ti->songs()));
      }
    } else if (c.ok && c.size > 0 && k != Kind::V2 && !mpt::load()) {
      r.field("format", std::string("unknown (libopenmpt is not available)"));
    } else if (c.ok && c.size > 0 && k != Kind::V2) {
      openmpt_module* mod = mpt::openmpt_module_create_from_memory2(
          c.data, c.size, &mpt::log_silent, nullptr, &mpt::error_ignore, nullptr, nullptr, nullptr,
          nullptr);
      if (mod) {
        const char* t = mpt::openmpt_module_get_metadata(mod, "type_long");
        const char* title = mpt::openmpt_module_get_metadata(mod, "title");
        r.field("format", printable(t));
        r.field("title", printable(title));
        r.field("duration_seconds",
                int64_t(round_even(mpt::openmpt_module_get_duration_seconds(mod))));
        // libopenmpt allocates the metadata strings for the caller, who must return them through
        // its own free function.
        mpt::openmpt_free_string(t);
        mpt::openmpt_free_string(title);
        mpt::openmpt_module_destroy(mod);
      } else {
        r.field("format", std::string("unreadable"));
      }
    }
#endif
    // Comes after the tune and the module are gone, because both were made from these bytes.
    image::release_content(c);
  }
  r.close();
}

}  // namespace

std::string describe_dll(bool json) {
  Report r(json);
  Kind k = kind_of(cl::run().image.i32(Block::MUS, 8));
  // A local buffer and, below, a local host keep the report away from the image that start() may
  // hold.
  std::vector<uint8_t> file;
  bool empty = dll_block_empty();
  r.field("dll_block_empty", empty);
  ImageBytes b = library_image(k, file);
  r.field("image", b.data ? b.source : std::string("none"));
  if (b.data) {
    pe::Headers h;
    std::string why;
    bool ok = pe::read_headers(b.data, b.size, h, why);
    r.field("pe32", ok);
    // Headers can pass while mapping still fails, so "refused" is written here or after "maps",
    // never both.
    if (!ok) r.field("refused", why);
    if (ok) {
      r.hex("image_base", h.image_base);
      r.hex("size_of_image", h.size_of_image);
      r.hex("entry_point", h.entry_point);
      if (r.json()) {
        r.open("sections", true);
        for (const pe::Section& s : h.sections) {
          r.open("");
          r.field("name", printable(s.name.c_str()));
          r.hex("virtual_address", s.virtual_address);
          r.hex("virtual_size", s.virtual_size);
          r.hex("raw_size", s.raw_size);
          r.hex("characteristics", s.characteristics);
          r.field("protection", section_protection(s));
          r.close();
        }
        r.close();
      } else {
        std::vector<std::string> lines;
        for (const pe::Section& s : h.sections) {
          char b[160];
          // snprintf cuts a line that would not fit the buffer, so an odd section name cannot
          // overrun it.
          std::snprintf(b, sizeof b, "%-8s at 0x%08X, 0x%X bytes, 0x%X raw, %s",
                        printable(s.name.c_str()).c_str(), s.virtual_address, s.virtual_size,
                        s.raw_size, section_protection(s).c_str());
          lines.push_back(b);
        }
        r.lines("sections", lines);
      }
      pe::LinuxHost host;
      pe::Module* m = pe::load(b.data, b.size, host, &why);
      r.field("maps", m != nullptr);
      if (!m) r.field("refused", why);
      if (r.json()) {
        r.open("imports", true);
        for (const pe::ImportRecord& ir : host.imports()) {
          r.open("");
          r.field("dll", printable(ir.dll.c_str()));
          std::vector<std::string> fns;
          for (const std::string& f : ir.functions) fns.push_back(printable(f.c_str()));
          r.list("functions", fns);
          r.close();
        }
        r.close();
      } else {
        std::vector<std::string> lines;
        for (const pe::ImportRecord& ir : host.imports()) {
          std::string l = printable(ir.dll.c_str()) + ":";
          for (size_t i = 0; i < ir.functions.size(); ++i)
            l += (i ? ", " : " ") + printable(ir.functions[i].c_str());
          lines.push_back(l);
        }
        r.lines("imports", lines);
      }
      std::vector<std::string> names;
      for (const std::string& n : pe::export_names(m)) names.push_back(printable(n.c_str()));
      r.list("exports", names);
      std::vector<std::string> serves;
      for (Kind kk : {Kind::FMOD, Kind::V2, Kind::XMR, Kind::SID}) {
        EntryNames en = entry_names(kk);
        // Starts false without a module, which skips the lookups. A kind is served only if all its
        // names are exported: LIBV2_Play without LIBV2_Stop does not serve V2.
        bool all = m != nullptr;
        for (int i = 0; all && i < en.count; ++i) all = pe::find_export(m, en.names[i]) != 0;
        if (all) serves.push_back(kind_name(kk));
      }
      r.list("serves", serves);
      r.field("serves_player_kind",
              std::find(serves.begin(), serves.end(), std::string(kind_name(k))) != serves.end());
      pe::free_module(m);
    }
  }
  describe_music(r);
  return r.done();
}

}  // namespace cl::music
