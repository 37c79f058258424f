// Paths as the page and the messages show them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// The path's text as UTF-8; what cannot be read as Unicode (bytes that are not UTF-8 on POSIX,
// lone surrogates on Windows) becomes U+FFFD.
std::string display_text(const std::filesystem::path& path);

// UTF-16 units as UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf16_lossy(std::u16string_view units);

}  // namespace launcher
