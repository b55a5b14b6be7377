// `copperline help manifest`: every manifest key with its type, range, default
// and help, made from the image's field table (image/fields.h).
#pragma once

#include <string>

namespace cl::app {
// As text for people, or (json) as a JSON array of one object per key:
// {key, block, offset, type, unit, min, max, default, choices: [{value, name}], help};
// areas add kind, size, packable and file_stem.
std::string manifest_help(bool json);
}  // namespace cl::app
