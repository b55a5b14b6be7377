// Music: the toggle that starts the demo's tune and stops it at shutdown.
#pragma once

#include <cstdint>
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

}  // namespace cl::music
