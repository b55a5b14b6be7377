#include "shell/shell.h"

namespace cl::shell {
int run_setup_dialog() { return 0; }
}  // namespace cl::shell
