// copperline-edit: the editor's server, started by `copperline edit`.
#include "app/edit_server.h"

int main(int argc, char** argv) { return cl::app::edit_server_main(argc, argv); }
