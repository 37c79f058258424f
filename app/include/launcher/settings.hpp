// The user's own choices: the record kept in "settings.json" in the launcher folder, its
// reader with the normalisation of older files, its writer, and the record in which the page
// hands new settings over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/io_error.hpp"
#include "tvcore/json_read.hpp"

namespace launcher {

// What happens to the window once the game has started. Unset behaves as Close.
enum class AfterPlay { Minimize, Close };

struct Settings {
  std::uint32_t version = 0;  // at least 2 once loaded
  std::optional<std::string> channel;
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::string> base_url_override;
  std::optional<AfterPlay> after_play;
  bool operator==(const Settings&) const = default;
};

// The argument "input" of save_settings.
struct SettingsInput {
  std::string channel;
  std::string install_dir;
  std::optional<std::string> base_url_override;
  AfterPlay after_play = AfterPlay::Close;
  bool operator==(const SettingsInput&) const = default;
};

// The file's reader: an object of optional keys, or an array of at most five values.
[[nodiscard]] tvcore::json::Status read_value(tvcore::json::Value v, Settings& out);
// The argument's reader: an object with channel, installDir and afterPlay required, or an
// array of exactly four values.
[[nodiscard]] tvcore::json::Status read_value(tvcore::json::Value v, SettingsInput& out);

// Launcher folder, "settings.json".
std::filesystem::path settings_path();

// The settings in `file`; the default record when the file is missing, unreadable or not a
// valid Settings document. A "minimize" choice in a file of a version before 2 is dropped, and
// the version is raised to 2; the file itself is left as it is.
Settings load_settings(const std::filesystem::path& file);
Settings load_settings();

// The file's text: a pretty object of the five keys, unset values null, except afterPlay,
// which is left out when unset.
[[nodiscard]] std::expected<std::string, IoError> settings_json(const Settings& settings);

// Creates the file's folders and replaces the file whole, through a flushed temporary file
// beside it.
[[nodiscard]] std::expected<void, IoError> write_settings(const std::filesystem::path& file, const Settings& settings);

}  // namespace launcher
