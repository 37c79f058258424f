// The verified channel-list cache: its reader, its loading into the state and its writer.
#include "launcher/channel_cache.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "file_bytes.hpp"
#include "launcher/effective.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/json_write.hpp"
#include "tvcore/signature.hpp"
#include "tvcore/unicode.hpp"

namespace launcher {

namespace json = tvcore::json;
namespace fs = std::filesystem;

// Binds the record's four keys, baseUrl, verifiedAt, body and sig, to the CacheFile fields through
// json::required, in the same camelCase spelling that write_channels_cache gives them.
json::Status read_value(json::Value v, CacheFile& out) {
  return json::read_record(v, {
                                  json::required("baseUrl", out.base_url),
                                  json::required("verifiedAt", out.verified_at),
                                  json::required("body", out.body),
                                  json::required("sig", out.sig),
                              });
}

// Returns none when the file cannot be read or its text does not parse into a CacheFile. Nothing
// here checks the signature or the server; verified_cached_list does that before any of the record
// is used.
std::optional<CacheFile> read_channels_cache(const fs::path& cache_folder) {
  const std::optional<std::string> bytes = detail::read_file_bytes(cache_folder / kChannelsCacheName);
  if (!bytes) return std::nullopt;
  // The parser checks that every string is valid UTF-8 and refuses a byte-order mark.
  auto parsed = json::read_document<CacheFile>(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// The cached list when it belongs to `base` and still verifies; none otherwise.
std::optional<std::pair<tvcore::ChannelsConfig, std::string>> verified_cached_list(const LauncherState& state,
                                                                                   const fs::path& cache_folder,
                                                                                   const std::string& base) {
  // The keys come from the merged configuration, not from the cache, so a cache cannot bring in
  // its own key.
  const std::vector<tvcore::PublicKey> keys = parse_public_keys(state.config.public_keys);
  std::optional<CacheFile> cached = read_channels_cache(cache_folder);
  // A list fetched from another server (even one spelled with a trailing "/") is not this
  // server's list.
  if (!cached || cached->base_url != base) return std::nullopt;
  // The signature is checked over the body's bytes exactly as they were stored. The record keeps
  // the body as text for this reason: any reformatting of the body would break verification.
  const std::span body(reinterpret_cast<const std::uint8_t*>(cached->body.data()), cached->body.size());
  if (!tvcore::verify_signature(body, cached->sig, keys)) return std::nullopt;
  // The channel list is parsed only after its signature passes, from the same text that was
  // verified.
  auto list = tvcore::validate_channels(cached->body);
  if (!list) return std::nullopt;
  return std::pair{std::move(*list), std::move(cached->verified_at)};
}

}  // namespace

// The list is taken from the cache only when the cache was written for the current effective base
// URL and still verifies. Otherwise the built-in list is used. Either way, channels_base_url and
// open_channels are brought into line with the chosen list. So a settings change that moves the
// server makes an older cache fall back to the built-in list.
void load_channels_cache(LauncherState& state, const fs::path& cache_folder) {
  std::string base = effective_base_url(state.config, state.settings);
  if (auto cached = verified_cached_list(state, cache_folder, base)) {
    state.channels_config = std::move(cached->first);
    state.channels_source = ChannelsSource::Cache;
    state.channels_verified_at = std::move(cached->second);
  } else {
    state.channels_config = tvcore::builtin_channels_config(state.config.channels, state.config.default_channel,
                                                            state.config.initial_channels);
    state.channels_source = ChannelsSource::Builtin;
    // The built-in list has no verification stamp, so a stamp left from an earlier cached list is
    // cleared.
    state.channels_verified_at.reset();
  }
  // base is moved only here, after verified_cached_list has read it.
  state.channels_base_url = std::move(base);
  rebuild_channel_list(state);
}

// The body must be valid UTF-8, because the reader's parser refuses invalid strings. Such a body
// is refused with an invalid_manifest error, and nothing is written. ordered_json keeps the keys
// in the order they are inserted.
tvcore::Result<void> write_channels_cache(const fs::path& cache_folder, const std::string& base_url,
                                          const tvcore::SignedDocument& document) {
  const std::string_view body(reinterpret_cast<const char*>(document.bytes.data()), document.bytes.size());
  if (!simdjson::validate_utf8(body.data(), body.size()))
    return std::unexpected(tvcore::EngineError::invalid_manifest("channels.json: invalid utf-8 sequence"));
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["baseUrl"] = base_url;
  record["verifiedAt"] = tvcore::utc_now_stamp();
  record["body"] = body;
  // Only the signature text is trimmed. The body is stored unchanged, so it still matches the
  // signature.
  record["sig"] = tvcore::trim_unicode(document.signature);
  auto text = tvcore::json::dump_pretty(record);
  if (!text) return std::unexpected(tvcore::EngineError::json(std::move(text.error())));

  if (const std::error_code ec = platform::make_directories(cache_folder))
    return std::unexpected(tvcore::EngineError::io_path(cache_folder, ec));
  const fs::path target = cache_folder / kChannelsCacheName;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  // If the rename step fails, the error names the target file. If an earlier step fails, it names
  // the temporary file that replace_file reported.
  if (auto replaced = platform::replace_file(target, bytes); !replaced) {
    const bool at_rename = replaced.error().step == platform::ReplaceStep::Rename;
    return std::unexpected(
        tvcore::EngineError::io_path(at_rename ? target : replaced.error().temporary, replaced.error().error));
  }
  return {};
}

}  // namespace launcher
