// The command line: play, render, info and the authoring commands.
#pragma once

namespace cl::app {
int main(int argc, char** argv);
}
