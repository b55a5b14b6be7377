#include "music/music.h"

namespace cl::music {
void toggle() {}
plat::AudioPull offline_pull() {
  return [](int16_t* s, int frames) {
    for (int i = 0; i < frames * 2; ++i) s[i] = 0;
  };
}
std::string describe_dll(bool json) { return json ? "null" : "  (no report)\n"; }
void reset() {}
}  // namespace cl::music
