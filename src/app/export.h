// `copperline export`: a demo rendered headless straight into a video file.
#pragma once

#include <cstdint>
#include <functional>

namespace CLI {
class App;
}

namespace cl::app {

// Declares the export options on `app`; the result runs the command once they
// are parsed and returns the exit code.
std::function<int()> define_export(CLI::App& app);

// Output frame j (from 0) of a video at `fps` shows demo frame
// round(j * cap / fps) + 1 (halves to even): the demo frame nearest its time.
int64_t demo_frame_for(int64_t j, int cap, int fps);

}  // namespace cl::app
