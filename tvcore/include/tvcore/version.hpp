// The launcher's own version: one value for the User-Agent, the self-update comparison and the
// information shown to the page. It is project(VERSION) of the top-level CMakeLists.txt.
#pragma once

#include <string_view>

#include "tolvaren_version.h"

namespace tvcore {

inline constexpr std::string_view kLauncherVersion = TOLVAREN_VERSION;

}  // namespace tvcore
