// The application context: everything the shell is configured with, fixed at build time and
// assembled once per process by generated_context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

// The page's own origin and the origin the policy names for the page's calls to the native side.
#ifdef _WIN32
// WebView2 navigates only to http(s) without schemes registered through newer runtime options.
// A .localhost name is reserved: it is never looked up in DNS, it counts as a secure context,
// and the back end serves every request to it from the asset table. The page's calls travel
// by postMessage, so the origin the policy names for them is the page's own.
inline constexpr std::string_view app_origin = "https://tolvaren.localhost";
inline constexpr std::string_view ipc_origin = "https://tolvaren.localhost";
#else
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view ipc_origin = "ipc://localhost";
#endif

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH" without pre-release or build parts; none for anything else.
std::optional<Version> parse_version(std::string_view text);

// Ends the process as a failure inside the context's creation does: one line on standard
// error, exit status 101.
[[noreturn]] void context_creation_failed(std::string_view detail);

// The package version of the context; a text that does not parse ends the process through
// context_creation_failed.
Version package_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string page;  // request path in the asset table
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
};

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A page-side operation of the shell, as the page asks for it.
enum class Operation { window_minimize, window_close, window_start_dragging, event_listen };

struct Capability {
  std::vector<std::string> windows;  // labels
  bool local_only = true;            // pages of the application's own origin only
  std::vector<Operation> operations;

  bool allows(std::string_view window, Operation op) const;
};

// What the back ends and the bridge read; nothing else is kept.
struct Context {
  std::vector<WindowConfig> windows;
  std::string policy;  // content security policy before the per-page hashes
  std::optional<Icon> window_icon;
  Version version;  // the package version, parsed
  Capability capability;
  const AssetTable* assets = nullptr;
  // Where a back end that keeps website data makes its folder (the program gives the product
  // folder); empty: the back end's own choice.
  std::filesystem::path web_data_folder;

  const WindowConfig* window(std::string_view label) const;
};

Context generated_context(const AssetTable& assets);

// The back end's window icon from the executable's resources; none when it has none.
std::optional<Icon> load_window_icon();

// Runs generated_context on a dedicated thread with an 8 MiB stack and waits for it. A thread
// that cannot be started aborts the process; a failure inside generated_context (an escaping
// exception included) ends it through context_creation_failed.
Context build_context_on_thread(const AssetTable& assets);

}  // namespace shell
