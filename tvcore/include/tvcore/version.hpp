// The launcher's own version: one value for the User-Agent, the self-update comparison and the
// information shown to the page.
#pragma once

#include <string_view>

namespace tvcore {

inline constexpr std::string_view kLauncherVersion = "0.4.0";

}  // namespace tvcore
