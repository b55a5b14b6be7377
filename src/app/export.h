// `copperline export`: a demo rendered headless straight into a video file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace cl::app {

// Declares the export options on `app`; the result runs the command once they
// are parsed and returns the exit code.
std::function<int()> define_export(CLI::App& app);

// What a caller of export_video sees: frames written of the total, and a flag
// that ends the export early (the unfinished file is removed).
struct ExportHooks {
  std::function<void(int64_t done, int64_t total)> progress;
  const std::atomic<bool>* cancel = nullptr;
};
// `copperline export IMAGE -o OUT --force -q` in this process: the export's
// defaults, the kind of video from OUT's name. Returns the exit code; on
// failure `error` holds the line the command would print.
int export_video(const std::string& image, const std::string& out, const ExportHooks& hooks,
                 std::string& error);

// Output frame j (from 0) of a video at `fps` shows demo frame
// round(j * cap / fps) + 1 (halves to even): the demo frame nearest its time.
int64_t demo_frame_for(int64_t j, int cap, int fps);

// Frames of a video at `fps` that shows the demo once, up to its restart:
// round(((demo length + 1) * (second length + 1) - 1) * fps / cap), at least 1, computed
// without overflow. A demo longer than an hour gives its first hour (`cut` set).
int64_t default_video_frames(int32_t demo_length, int32_t second_length, int cap, int fps,
                             bool& cut);

}  // namespace cl::app
