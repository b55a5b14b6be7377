// `copperline edit`: finds (or makes) the demo folder to edit, then starts the
// editor's server, the program copperline-edit beside this one.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace cl::app {

// The manifest `copperline edit ARG` opens: ARG a manifest; a folder (its
// demo.toml, else its one .toml file); an image, unpacked into a new folder
// beside it named after it; nothing: the built-in demo unpacked into a new
// folder copperline-demo/ in the current folder. False with the exit code
// after one line on stderr (2: refused, 1: failed).
bool edit_target(const std::string& arg, std::string& manifest, int& code);

std::function<int()> define_edit(CLI::App& app);

}  // namespace cl::app
