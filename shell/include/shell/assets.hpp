// The page's files compiled into the executable: each one brotli-compressed under its request
// path, with the script hashes that the content security policy admits on HTML pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class HashKind { script, style };

struct PolicyHash {
  HashKind kind;
  std::string text;  // "'sha256-<base64>'", quotes included
};

struct AssetTable {
  // Request path ("/index.html") to one brotli stream of the file.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets;
  // Hashes that apply to every HTML page.
  std::vector<PolicyHash> global_hashes;
  // Hashes of one page only, by request path.
  std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes;

  // The decompressed file at exactly that path; none for an unknown path or a broken stream.
  std::optional<std::string> get(std::string_view path) const;
};

// Decompresses one whole brotli stream; none when it is broken or ends early.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The table generated from the page's production build (defined only in builds that embed it).
const AssetTable& embedded_assets();

}  // namespace shell
