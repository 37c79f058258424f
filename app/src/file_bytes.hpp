// Reading a small file whole, for the configuration and settings readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace launcher::detail {

// The file's bytes; none when it cannot be opened or read to its end.
inline std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::nullopt;
  std::string bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// A UTF-8 byte-order mark, which no document of ours may start with.
inline bool starts_with_bom(std::string_view bytes) noexcept { return bytes.starts_with("\xEF\xBB\xBF"); }

}  // namespace launcher::detail
