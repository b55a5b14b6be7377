// Live rebuild for authors: play a manifest and rebuild it whenever it or a
// file it names changes.
#pragma once

#include <string>

#include "shell/player.h"

namespace cl::app {

// True when `path` names a manifest (a .toml file) rather than an image.
bool is_manifest(const std::string& path);

// Builds the image a manifest describes, in memory. On failure false with
// one line in `error`. `inputs` (optional) receives the files it read.
bool build_in_memory(const std::string& manifest, image::Image& img, std::string& error,
                     std::vector<std::string>* inputs = nullptr);

// Plays the manifest's image; on every change of the manifest or a file it
// names the image is rebuilt and played on from the same frame, in the same
// window. A build error keeps the last good image playing and shows the error
// on the screen and on stderr. When the first build fails, its error is
// printed and the function waits for a change that fixes it (asking
// run.on_pass(0, true) meanwhile: false ends the wait, exit code 1).
// Returns the exit code.
int play_watched(const std::string& manifest, shell::RunOptions run);

}  // namespace cl::app
