// The shell's scripts, each compiled in from its own .js file; each is defined by the library
// that uses it.
#pragma once

#include <string_view>

namespace shell::scripts {

std::string_view transport();         // page_js/transport.js, in shell_core
std::string_view gtk_channel();       // gtk/channel.js, in shell_gtk
std::string_view gtk_bridge();        // gtk/bridge.js, in shell_gtk
std::string_view webview2_channel();  // webview2/channel.js, in shell_webview2

}  // namespace shell::scripts
