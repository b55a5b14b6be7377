#include "image/run.h"

namespace cl {

Run detail::the_run;

}  // namespace cl
