// What the WebView2 back end lets a test replace: the folder the runtime's loader is taken
// from, and the message box through which the player learns that the window cannot open.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace shell {

struct Webview2Hooks {
  std::filesystem::path loader_folder;                         // empty: the executable's folder
  std::function<void(std::string_view text_utf8)> show_error;  // empty: a real message box
};

// Before App::run.
void set_webview2_hooks(Webview2Hooks hooks);

}  // namespace shell
