/*
 * Passes the process arguments to cl::app::main and returns its exit code.
 */
#include "app/cli.h"

int main(int argc, char** argv) { return cl::app::main(argc, argv); }
