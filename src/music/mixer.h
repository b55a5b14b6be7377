// The one output slot the built-in player libraries feed: the audio device's
// pull callback and the offline WAV writer both read it.
#pragma once

#include <cstdint>

namespace cl::music::mix {

class Source {
 public:
  virtual ~Source() = default;
  // Fills `frames` stereo frames (44100 Hz, 16-bit interleaved). Called with
  // the mixer locked, on the audio thread or the offline writer's.
  virtual void render(int16_t* stereo, int frames) = 0;
};

// Renders the playing source, or silence.
void pull(int16_t* stereo, int frames);
// Renders and drops `frames` of the playing source (seeking).
void skip(int64_t frames);
// Stereo frames the playing source has rendered since it started (0: none plays).
int64_t position();
void play(Source* s);  // s becomes the playing source
void stop(Source* s);  // stops s if it plays (nullptr: whatever plays)
bool playing(const Source* s = nullptr);
// Opens the platform's audio device on first use (nothing when muted or without device audio).
void open_output();
void close_output();
void reset_builtin();

}  // namespace cl::music::mix
