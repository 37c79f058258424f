// The Windows back end of the shell (WebView2) is still to be written; until then this unit
// keeps the shell's public headers compiling for Windows.
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
