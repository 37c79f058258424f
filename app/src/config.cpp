// The launcher's configuration, its folders and the install-folder rules.
#include "launcher/config.hpp"

#include <simdjson.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "defaults_json.hpp"
#include "file_bytes.hpp"
#include "launcher/io_error.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/invariant.hpp"
#include "platform/long_path.hpp"
#include "platform/process.hpp"
#include "platform/windows_path.hpp"
#include "tvcore/paths.hpp"

namespace launcher {

namespace json = tvcore::json;
namespace fs = std::filesystem;

namespace {

constexpr tvcore::PathFlavor kNativeFlavor =
#ifdef _WIN32
    tvcore::PathFlavor::Windows;
#else
    tvcore::PathFlavor::Posix;
#endif

namespace winpath = platform::winpath;

template <class Char>
bool is_absolute_text(std::basic_string_view<Char> t, tvcore::PathFlavor flavor) noexcept {
  if (flavor == tvcore::PathFlavor::Posix) return !t.empty() && t[0] == Char('/');
  return winpath::is_absolute(winpath::kind_of(t));
}

// The system reads a path only up to its first NUL: it would use another folder than the one
// checked here and shown to the player.
template <class Char>
bool has_nul(std::basic_string_view<Char> t) noexcept {
  return t.find(Char('\0')) != std::basic_string_view<Char>::npos;
}

// Of the forms that begin with two separators only the extended form of a drive path
// ("\\?\C:\...") names a folder of this machine. A network path makes Windows contact the named
// host, with the player's credentials, as soon as the folder is merely looked at; a device path
// names no folder at all.
template <class Char>
bool is_network_or_device_form(std::basic_string_view<Char> t) noexcept {
  using winpath::Kind;
  const Kind kind = winpath::kind_of(t);
  return kind == Kind::Unc || kind == Kind::ExtendedUnc || kind == Kind::Extended || kind == Kind::Device ||
         kind == Kind::Incomplete;
}

template <class Char>
std::optional<std::string> form_refusal(std::basic_string_view<Char> t, tvcore::PathFlavor flavor,
                                        FolderOrigin origin) {
  if (has_nul(t)) return std::string(kNulInFolderText);
  if (flavor == tvcore::PathFlavor::Posix) return std::nullopt;
  // A folder in use was the player's choice when it passed these rules, or is the default one or a
  // channel folder beside either: it serves where it is, with the names it has, as long as the
  // game can be started there.
  if (origin == FolderOrigin::InUse) {
    if (winpath::classic_length(t) > kLongestChannelFolder) return std::string(kDeepFolderText);
    return std::nullopt;
  }
  if (is_network_or_device_form(t)) return std::string(kNetworkFolderText);
  if (winpath::has_literal_steps(t)) return std::string(kLiteralStepsText);
  if (winpath::rewritten_name(t) != winpath::Rewrite::None) return std::string(kAmbiguousFolderNameText);
  if (winpath::classic_length(t) > kLongestChosenFolder) return std::string(kDeepFolderText);
  return std::nullopt;
}

template <class Char>
std::optional<std::string_view> stored_fault(std::basic_string_view<Char> t, tvcore::PathFlavor flavor) {
  if (has_nul(t)) return "it holds a NUL character";
  if (flavor == tvcore::PathFlavor::Posix) return std::nullopt;
  if (winpath::has_literal_steps(t))
    return "after \\\\?\\ the system takes every name literally, and one of them is \".\" or \"..\", holds a \"/\" or "
           "is empty";
  if (winpath::rewritten_name(t) != winpath::Rewrite::None)
    return "Win32 reads one of its names otherwise: the last one ends in a dot or a space or is a device name, or "
           "another one ends in a dot";
  return std::nullopt;
}

// What the path leads to, every link followed, is of that kind.
bool leads_to(const fs::path& path, platform::FileKind kind) {
  const auto found = platform::followed_kind(path);
  return found && *found == kind;
}

// Evaluations of the write test that overlap in this process would share the file name; one at
// a time, so that none sees the other's file and takes it for a failure.
std::mutex& write_test_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool can_create_file_in(const fs::path& dir) {
  const std::lock_guard lock(write_test_mutex());
  const fs::path probe = dir / (".tv-write-test-" + std::to_string(platform::current_process_id()));
  auto file = platform::File::create_new(probe);
  if (!file) return false;
  (void)file->close();
  (void)platform::remove_entry(probe);
  return true;
}

std::optional<Override> read_override_file(const fs::path& file) {
  const std::optional<std::string> bytes = detail::read_file_bytes(file);
  if (!bytes) return std::nullopt;
  if (!simdjson::validate_utf8(bytes->data(), bytes->size())) return std::nullopt;
  if (detail::starts_with_bom(*bytes)) return std::nullopt;
  auto parsed = json::read_document<Override>(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// ---- the built-in document ----

std::string_view builtin_defaults_json() noexcept { return detail::kDefaultsJson; }

Defaults builtin_defaults() {
  auto parsed = json::read_document<Defaults>(detail::kDefaultsJson);
  if (!parsed) platform::invariant_failed("valid defaults.json: " + parsed.error());
  return std::move(*parsed);
}

Defaults merge_override(Defaults base, const Override& override_values) {
  if (override_values.base_url) base.base_url = *override_values.base_url;
  if (override_values.channels && !override_values.channels->empty()) base.channels = *override_values.channels;
  if (override_values.default_channel) base.default_channel = *override_values.default_channel;
  if (override_values.links) {
    for (const auto& [name, url] : *override_values.links) base.links.insert_or_assign(name, url);
  }
  return base;
}

Defaults load_config(const fs::path& exe_dir) {
  Defaults config = builtin_defaults();
  const std::optional<Override> override_values = read_override_file(exe_dir / "launcher.config.json");
  if (!override_values) return config;
  return merge_override(std::move(config), *override_values);
}

// ---- folders ----

fs::path app_data_dir(const std::optional<fs::path>& local_app_data, const fs::path& fallback) {
  return (local_app_data ? *local_app_data : fallback) / kProductName;
}

fs::path app_data_dir() {
  const std::optional<fs::path> local_app_data = platform::environment_path("LOCALAPPDATA");
  if (local_app_data) return app_data_dir(local_app_data, fs::path());
  return app_data_dir(std::nullopt, platform::user_data_dir().value_or(platform::temp_dir()));
}

fs::path launcher_dir() { return app_data_dir() / "launcher"; }

fs::path cache_dir() { return launcher_dir() / "cache"; }

fs::path exe_dir(const std::optional<fs::path>& exe_path) {
  // A bare root has no parent, though parent_path gives the root itself.
  if (!exe_path || !exe_path->has_relative_path()) return ".";
  fs::path parent = exe_path->parent_path();
  if (parent.empty()) return ".";
  return parent;
}

fs::path exe_dir() { return exe_dir(platform::current_exe_path()); }

Places current_places() { return Places{exe_dir(), app_data_dir()}; }

// ---- install folders ----

bool is_absolute_path(std::string_view text, tvcore::PathFlavor flavor) noexcept {
  return is_absolute_text(text, flavor);
}

bool is_absolute_path(const fs::path& path) noexcept {
  return is_absolute_text(std::basic_string_view<fs::path::value_type>(path.native()), kNativeFlavor);
}

std::optional<std::string> install_dir_form_refusal(std::string_view text, tvcore::PathFlavor flavor,
                                                    FolderOrigin origin) {
  return form_refusal(text, flavor, origin);
}

std::optional<std::string> install_dir_form_refusal(const fs::path& path, FolderOrigin origin) {
  return form_refusal(std::basic_string_view<fs::path::value_type>(path.native()), kNativeFlavor, origin);
}

std::optional<std::string_view> stored_install_dir_fault(std::string_view text, tvcore::PathFlavor flavor) {
  return stored_fault(text, flavor);
}

std::optional<std::string_view> stored_install_dir_fault(const fs::path& path) {
  return stored_fault(std::basic_string_view<fs::path::value_type>(path.native()), kNativeFlavor);
}

bool too_deep_to_start(const fs::path& program, const fs::path& working_dir) {
  if constexpr (kNativeFlavor == tvcore::PathFlavor::Posix) return false;
  const auto length = [](const fs::path& path) {
    return winpath::classic_length(std::basic_string_view<fs::path::value_type>(platform::classic_path(path).native()));
  };
  return length(program) > kLongestStartPath || length(working_dir) > kLongestWorkingFolder;
}

bool has_update_dir(const fs::path& folder) { return leads_to(folder / ".update", platform::FileKind::Folder); }

bool is_existing_install(const fs::path& folder, std::span<const std::string> channels,
                         std::string_view default_channel) {
  if (has_update_dir(folder)) return true;
  for (const std::string& id : channels) {
    if (has_update_dir(tvcore::channel_install_dir(folder, id, default_channel))) return true;
  }
  return false;
}

fs::path default_install_dir(const Places& places) {
  const fs::path app_data_candidate = places.app_data_dir / "game";
  const Defaults config = load_config(places.exe_dir);
  const fs::path exe_candidate = places.exe_dir / "game";
  if (is_existing_install(exe_candidate, config.channels, config.default_channel)) return exe_candidate;
  if (is_existing_install(app_data_candidate, config.channels, config.default_channel)) return app_data_candidate;
  return can_create_file_in(places.exe_dir) ? exe_candidate : app_data_candidate;
}

std::optional<std::string> validate_install_dir(const fs::path& path, FolderOrigin origin) {
  if (!is_absolute_path(path)) return "O caminho precisa ser absoluto.";
  // Before anything looks at the disk: looking is what reaches the other machine, or the device.
  if (std::optional<std::string> refused = install_dir_form_refusal(path, origin)) return refused;
  const auto kind = platform::followed_kind(path);
  // A path that cannot be examined may still become the install folder: the update creates it.
  if (!kind) return std::nullopt;
  if (*kind != platform::FileKind::Folder) return "O caminho não é uma pasta.";
  const auto empty = platform::is_empty_folder(path);
  if (!empty) return io_error_text(empty.error());
  if (*empty) return std::nullopt;
  if (leads_to(path / ".update", platform::FileKind::Folder)) return std::nullopt;
  if (leads_to(path / "otclient.exe", platform::FileKind::File)) return std::nullopt;
  return "Escolha uma pasta vazia ou uma instalação existente do Tolvaren.";
}

}  // namespace launcher
