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
// names the image is rebuilt and played on from the same frame. A build error
// keeps the last good image playing and shows the error in one line on the
// screen and on stderr. Returns the exit code (1 when the first build fails).
int play_watched(const std::string& manifest, shell::RunOptions run);

}  // namespace cl::app
