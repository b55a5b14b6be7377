// `copperline info`: a report of a demo image, as text or JSON.
#pragma once

#include <string>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace cl::app {
// The report of `img`. `screen`, when given, holds the command line's
// --windowed, --fullscreen and --size, which the settings shown then heed as
// play would (opt's display size as well).
std::string describe_image(const image::Image& img, bool json, plat::Options opt,
                           const shell::RunOptions* screen = nullptr);
}  // namespace cl::app
