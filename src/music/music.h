// Music: the toggle that starts the demo's tune and stops it at shutdown.
//
// The demo names one of four player libraries by its player kind (MUS 8):
// 1 V2, 2 XMR, 3 SID, anything else FMOD. The toggle finds the entry points
// of that library by their exact names and calls them in a fixed order. The
// libraries themselves are built in (FMOD and XMR on libopenmpt, SID on
// libsidplayfp, V2 silent); the library image the demo carries in its DLL
// block (or "fmod.dll" beside the demo) is still mapped by the in-memory
// loader and checked against the kind, but its code never runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace cl::music {

// First call: starts the music of the demo (when the music switch is on).
// Second call: stops what was started and frees the library.
void toggle();
// Headless rendering: pulls audio of the running tune (silence when none).
plat::AudioPull offline_pull();
// Human-readable report of the DLL block and the music block for `copperline info`.
std::string describe_dll(bool json);
void reset();  // tests: forget all music state
// Seeking: stops the tune (before the content it plays from is freed).
void halt();
// restart_at starts it afresh from its beginning and moves it on
// by `frames` stereo frames (44100 Hz), exactly as a render would have played them.
void restart_at(int64_t frames);
// Moves the tune on by `frames` stereo frames unheard (stepping while paused).
void skip_frames(int64_t frames);
// Stereo frames the tune has played since it started (0 when none plays).
int64_t position();

// ---------------------------------------------------------------------------
// Player libraries as the toggle sees them
// ---------------------------------------------------------------------------

enum class Kind : int { FMOD = 0, V2 = 1, XMR = 2, SID = 3 };
// The kind a player-kind value names: 1, 2, 3 as they are, every other value FMOD.
Kind kind_of(int32_t player_kind);
const char* kind_name(Kind k);

using Entry = void (*)();  // an entry point; cast to its own type before calling

// Entry-point types. Handles and addresses are pointers in this process.
using FSOUND_Init_fn = int32_t (*)(int32_t mixrate, int32_t maxsoftwarechannels, uint32_t flags);
using FSOUND_Close_fn = void (*)();
using FMUSIC_LoadSongEx_fn = void* (*)(const char* name_or_data, int32_t offset, int32_t length,
                                       uint32_t mode, const int32_t* samplelist,
                                       int32_t samplelistnum);
using FMUSIC_PlaySong_fn = int32_t (*)(void* song);
using FMUSIC_SetMasterVolume_fn = int32_t (*)(void* song, int32_t volume);
using FMUSIC_FreeSong_fn = int32_t (*)(void* song);
using XMR_Init_fn = int32_t (*)(const void* data, int32_t size);
using XMR_Play_fn = int32_t (*)();
using XMR_Stop_fn = int32_t (*)();
using SID_Init_fn = int32_t (*)(uintptr_t window);
using SID_PlayEx_fn = int32_t (*)(const void* data, int32_t size);
using SID_Stop_fn = int32_t (*)();
using LIBV2_Play_fn = void (*)(const void* data);
using LIBV2_Stop_fn = void (*)();

// FMUSIC_LoadSongEx mode bits.
inline constexpr uint32_t kLoadMemory = 32768;
inline constexpr uint32_t kLoopNormal = 2;

// The window handle SID_Init receives when the player's window exists.
inline constexpr uintptr_t kPlayerWindowHandle = 1;

// The entry-point names each kind needs, in the order the toggle looks them up.
struct EntryNames {
  const char* const* names;
  int count;
};
EntryNames entry_names(Kind k);

// A mapped player library: entry points found by exact name. Destroying it
// frees the library.
class Library {
 public:
  virtual ~Library() = default;
  virtual Entry lookup(const char* name) = 0;  // nullptr when not exported
};

// The built-in library of a kind.
std::unique_ptr<Library> builtin_library(Kind k);
// Tests: the toggle gets its libraries from here (empty: the built-in ones).
// A factory that returns nullptr plays the part of a library that cannot be mapped.
using LibraryFactory = std::function<std::unique_ptr<Library>(Kind k)>;
void set_library_factory(LibraryFactory f);

// Whether a file's bytes load as a tracker module (libopenmpt, as FMOD and
// XMR music play) or as a SID tune; false with one line in `why`.
bool check_module(const void* data, size_t size, std::string& why);
bool check_sid(const void* data, size_t size, std::string& why);

// True while some kind's music is running (started and not yet stopped).
bool running();

}  // namespace cl::music
