// `copperline export`: a demo rendered headless straight into a video file.
#pragma once

#include <cstdint>

namespace cl::app {

// argv[0] is "export". Returns the exit code.
int cmd_export(int argc, char** argv);

// Output frame j (from 0) of a video at `fps` shows demo frame
// round(j * cap / fps) + 1 (halves to even): the demo frame nearest its time.
int64_t demo_frame_for(int64_t j, int cap, int fps);

}  // namespace cl::app
