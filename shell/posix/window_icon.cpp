// The window icon of the context on Linux: none. Linux executables carry no icon resource; the
// GTK back end gives a window without one the embedded icon set (gtk/window_icon.hpp).
#include <optional>

#include "shell/context.hpp"

namespace shell {

std::optional<Icon> load_window_icon() { return std::nullopt; }

}  // namespace shell
