// "channels-cache.json" in the cache folder: the copy of the last channel list that verified
// when it was fetched, its reader, the loading of it (or of the built-in list) into the state at
// start-up and after a change of the base URL, and its writer after a fetch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/state.hpp"
#include "tvcore/error.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/signed_fetch.hpp"

namespace launcher {

struct CacheFile {
  std::string base_url;     // the effective base URL it was fetched from
  std::string verified_at;  // UTC stamp of the moment it was cached; its form is not relied on
  std::string body;         // the document, exactly the bytes its signature covers
  std::string sig;          // the detached signature text, trimmed
  bool operator==(const CacheFile&) const = default;
};

// An object of the four required strings (unknown keys skipped) or an array of exactly four
// strings in field order.
[[nodiscard]] tvcore::json::Status read_value(tvcore::json::Value v, CacheFile& out);

inline constexpr std::string_view kChannelsCacheName = "channels-cache.json";

// The cache file in `cache_folder`, when it can be read and is a valid CacheFile document.
std::optional<CacheFile> read_channels_cache(const std::filesystem::path& cache_folder);

// Puts the cached list into the state when it was fetched from the state's effective base URL,
// its signature verifies under the configured keys and it passes the channel list rules; else
// the built-in list. Either way the list is bound to the effective base URL and the open list
// is rebuilt. Silent, and the file is left as it is.
void load_channels_cache(LauncherState& state, const std::filesystem::path& cache_folder);

// Keeps `document`, fetched from `base_url` and verified, as the cache file in `cache_folder`
// (created when missing), stamped with the current time. The file is replaced whole, so a write
// cut short leaves the previous copy.
[[nodiscard]] tvcore::Result<void> write_channels_cache(const std::filesystem::path& cache_folder,
                                                        const std::string& base_url,
                                                        const tvcore::SignedDocument& document);

}  // namespace launcher
