#pragma once
#include <string>

namespace mv {

// The folder of the running program's own executable, with a trailing "/".
// Every file the programs keep lives there.
std::string ExecutableFolder();

} // namespace mv
