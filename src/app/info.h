// `copperline info`: a report of a demo image, as text or JSON.
#pragma once

#include <string>

#include "image/layout.h"
#include "platform/platform.h"

namespace cl::app {
std::string describe_image(const image::Image& img, bool json, plat::Options opt);
}
