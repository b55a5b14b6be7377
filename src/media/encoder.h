// Video files through FFmpeg's libraries: H.264 in MP4 (AAC) and Matroska
// (FLAC), VP9 in WebM (Opus), and animated GIF. Frames are 0xAARRGGBB
// surfaces of one size; they are scaled (nearest neighbour for whole-number
// factors, a sharp filter otherwise, aspect kept with black bars), converted
// and encoded on a worker thread so that rendering and encoding overlap.
// Audio is 44100 Hz stereo 16-bit, handed in with the frame it plays under.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace cl::plat {

enum class VideoFormat { MP4, WebM, MKV, GIF };

// The format an output file name asks for by its extension (case-insensitive).
bool video_format_from_name(const std::string& path, VideoFormat& f);

struct VideoSettings {
  VideoFormat format = VideoFormat::MP4;
  int src_w = 0, src_h = 0;  // size of the frames handed in
  int out_w = 0, out_h = 0;  // size in the file; 0: the source size
  int fps = 60;              // frames per second in the file
  bool audio = false;        // an audio stream (ignored for GIF)
  int crf = -1;              // quality; -1: the format's default
  std::string preset;        // encoder preset; empty: the default
  int threads = 0;           // encoder threads; 0: one per core
};

// One line saying why these settings cannot be encoded here (a missing
// encoder, a preset or quality out of range); empty when they can. Sizes are
// not looked at.
std::string video_settings_problem(const VideoSettings& s);

// The picture size that goes into the file for these settings (YUV formats
// need even sides: an odd side gets one more black row or column).
void video_output_size(const VideoSettings& s, int& w, int& h);

class VideoWriter {
 public:
  // Writes to `path` (created or truncated). nullptr with `error` set on failure.
  static std::unique_ptr<VideoWriter> open(const std::string& path, const VideoSettings& s,
                                           std::string& error);
  virtual ~VideoWriter() = default;
  // Queues one frame (src_w x src_h) and the stereo audio frames that play
  // with it. Waits while the queue is full. False once encoding has failed.
  virtual bool add(const Surface& frame, const int16_t* audio, int audio_frames) = 0;
  // Encodes what is queued, flushes the encoders and finishes the file.
  virtual bool finish() = 0;
  // One line: what went wrong.
  virtual std::string error() const = 0;
};

}  // namespace cl::plat
