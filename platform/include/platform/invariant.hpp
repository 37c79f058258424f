// The one way the launcher ends on a broken invariant, in every layer: a state that the code
// around it rules out, or a library that cannot work at all. Expected failures are values
// (the Result and CommandResult types), never this.
#pragma once

#include <string_view>

namespace platform {

// Writes `what` as one line on standard error and aborts the process, so that a debugger or a
// crash handler sees where it happened. Never returns.
[[noreturn]] void invariant_failed(std::string_view what) noexcept;

}  // namespace platform
