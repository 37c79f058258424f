// The process's own command line.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments in order, the program's own path first, each as UTF-8 text (what is not valid
// Unicode is replaced, so that it can never equal a flag).
std::vector<std::string> process_arguments();

}  // namespace platform
