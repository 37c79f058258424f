// The window "main", the page's content security policy, the package version and the capability
// of the window "main", assembled into one context record.
#include "shell/context.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "tolvaren_version.h"

namespace shell {

// Accepts exactly three dot-separated decimal parts: "1.20.3" gives {1, 20, 3}, while "1.2",
// "1.02.3", a sign or a part beyond the uint64 range gives nullopt.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // Leading zeros are not allowed in a numeric part.
    if (p == end || (*p == '0' && p + 1 != end && *(p + 1) >= '0' && *(p + 1) <= '9')) return std::nullopt;
    const auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p) return std::nullopt;
    p = next;
  }
  // Trailing text after the third part, such as "1.2.3-rc", fails the whole parse.
  if (p != end) return std::nullopt;
  return v;
}

// %.*s bounds the print by the view's size, since a string_view need not end in a null; _Exit
// skips destructors and atexit handlers, so the flush comes first.
void context_creation_failed(std::string_view detail) {
  std::fprintf(stderr, "the generated context panicked during creation: %.*s\n", static_cast<int>(detail.size()),
               detail.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// Never returns on a version that does not parse, so the dereference below only sees a parsed
// value.
Version package_version(std::string_view text) {
  const auto version = parse_version(text);
  if (!version) context_creation_failed("the version \"" + std::string(text) + "\" does not parse");
  return *version;
}

// Both the window and the operation must be listed; an empty list allows nothing.
bool Capability::allows(std::string_view window, Operation op) const {
  return std::ranges::find(windows, window) != windows.end() && std::ranges::find(operations, op) != operations.end();
}

// The pointer points into windows, so it stays valid only while that vector is unchanged.
const WindowConfig* Context::window(std::string_view label) const {
  const auto it = std::ranges::find(windows, label, &WindowConfig::label);
  return it == windows.end() ? nullptr : &*it;
}

Context generated_context(const AssetTable& assets) {
  Context c;

  WindowConfig main;
  main.label = "main";
  main.page = "/index.html";
  main.title = "Tolvaren";  // the product name
  main.width = 1040;
  main.height = 660;
  main.centered = true;
  main.resizable = false;
  main.maximizable = false;
  main.minimizable = true;
  main.closable = true;
  main.decorations = false;  // the page draws its own title bar
  main.visible = true;
  main.focused = true;
  main.skip_taskbar = false;
  main.shadow = true;
  c.windows.push_back(std::move(main));

  c.policy =
      "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: " +
      std::string(ipc_origin) + "; script-src 'self'";

  c.window_icon = load_window_icon();

  c.version = package_version(TOLVAREN_VERSION);

  c.capability.windows = {"main"};
  c.capability.local_only = true;
  c.capability.operations = {Operation::window_minimize, Operation::window_close, Operation::window_start_dragging,
                             Operation::event_listen};

  // Only the address is kept, so the asset table must outlive the returned context.
  c.assets = &assets;
  return c;
}

}  // namespace shell
