// The rule that every relative path named by a document must pass before the engine or the
// application touches the disk with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tvcore/error.hpp"

namespace tvcore {

// True when `component` is ".update" in any ASCII case: the engine's own folder.
bool is_reserved_dir(std::string_view component) noexcept;

// True when the last character of `component` is a dot or a space, which Win32's path
// normalisation drops: "a." and "a" would then be two names for one folder.
bool ends_in_dot_or_space(std::string_view component) noexcept;

// True when Win32 takes `component` for a device (con, prn, aux, nul, com1 to com9, lpt1 to
// lpt9, the superscript ports, conin$, conout$, in any ASCII case): its stem, the text before
// the first "." or ":" with the spaces before that cut dropped, is one of these names.
bool is_device_name(std::string_view component) noexcept;

// The check of validate_rel_path without the rebuilt path, for callers that only need to know.
[[nodiscard]] Result<void> check_rel_path(std::string_view path);

// Checks a "/"-separated relative path and returns it rebuilt from its components joined with
// `separator`; the error is InvalidManifest "unsafe path {path}: {reason}".
[[nodiscard]] Result<std::string> validate_rel_path_with(std::string_view path, char separator);

// validate_rel_path_with the platform's separator ("\" on Windows), as a path to join to the
// folder the caller works in.
[[nodiscard]] Result<std::filesystem::path> validate_rel_path(std::string_view path);

// A path from UTF-8 text (on Windows a plain std::string would be taken in the ANSI code page).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// True when the components of `path` begin with all those of `root`, each compared exactly;
// empty and "." components say nothing. For canonical paths: is `path` inside `root`.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The path as UTF-8 text for people and for JSON: on Windows its UTF-16 name converted (a lone
// surrogate becomes U+FFFD), elsewhere its bytes with every invalid UTF-8 sequence replaced by
// U+FFFD. Never the ANSI code page, and never bytes that a JSON writer would refuse.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace tvcore
