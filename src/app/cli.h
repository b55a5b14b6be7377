// The command line: play, render, info and the authoring commands.
#pragma once

#include <string>

#include "image/layout.h"

namespace cl::app {
int main(int argc, char** argv);
// Loads the image at `path`, or (nullptr) the image baked into this program or
// the built-in one, and sets the program directory. False with an exit code
// after one line on stderr.
bool load_demo_image(const std::string* path, image::Image& img, int& code);
}
