// The window on Windows: the WebView2 back end of the shell is still to be written (its SDK and
// runtime are not part of this build), so the Windows program ends after the start-up with the
// reason. This is where the WebView2 shell plugs in, as the GTK one does in window_gtk.cpp.
#include <string>

#include "program.hpp"

namespace launcher {

int run_window(AppState&, std::string& error) {
  error = "this build has no window: the WebView2 shell is not part of it";
  return -1;
}

}  // namespace launcher
