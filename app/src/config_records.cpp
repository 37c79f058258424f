// The readers of the configuration records and the parsing of the configured key texts. They
// depend on nothing but the JSON reader, base64, Unicode trimming and Ed25519 point decoding,
// so that the build's check of a configuration file (tools/check_defaults.cpp) compiles
// exactly these rules on their own.
#include <utility>

#include "launcher/config.hpp"
#include "tvcore/base64.hpp"
#include "tvcore/unicode.hpp"

namespace launcher {

namespace json = tvcore::json;

namespace {

using Links = std::map<std::string, std::string>;

// A key that appears twice keeps its later value. The std::map holds the links ordered by name,
// not in the order the document gives them.
json::Status read_links(json::Value v, Links& out) { return json::read_map(v, out, json::RepeatedKey::LaterWins); }

// The links are read into a local map and moved into out only when the read succeeds, so a failed
// read leaves out unchanged.
json::Status read_optional_links(json::Value v, std::optional<Links>& out) {
  Links links;
  if (auto read = read_links(v, links); !read) return read;
  out = std::move(links);
  return {};
}

}  // namespace

// Anything but a JSON object is refused before any key is read. baseUrl, channels, defaultChannel
// and publicKeys go through json::required, initialChannels through json::nullable, and links
// through json::optional with read_links.
json::Status read_value(json::Value v, Defaults& out) {
  if (v.type() != simdjson::dom::element_type::OBJECT) return json::fail("expected an object");
  return json::read_record(v, {
                                  json::required("baseUrl", out.base_url),
                                  json::required("channels", out.channels),
                                  json::required("defaultChannel", out.default_channel),
                                  json::nullable("initialChannels", out.initial_channels),
                                  json::required("publicKeys", out.public_keys),
                                  json::optional<read_links>("links", out.links),
                              });
}

// Every key here goes through json::nullable, so the record tells which values the file set.
// merge_override replaces a built-in value only for those, and ignores a channel list that is
// empty.
json::Status read_value(json::Value v, Override& out) {
  return json::read_record(v, {
                                  json::nullable("baseUrl", out.base_url),
                                  json::nullable("channels", out.channels),
                                  json::nullable("defaultChannel", out.default_channel),
                                  json::nullable<read_optional_links>("links", out.links),
                              });
}

// The text is trimmed of Unicode whitespace and then decoded as canonical base64. It must give
// exactly 32 bytes, and PublicKey::from_bytes may still refuse them. Each of the three failures
// has its own message.
std::expected<tvcore::PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::optional<std::vector<std::uint8_t>> bytes = tvcore::base64_decode_canonical(tvcore::trim_unicode(text));
  if (!bytes) return std::unexpected("public key is not valid base64");
  if (bytes->size() != 32) return std::unexpected("public key must be 32 bytes");
  std::optional<tvcore::PublicKey> key = tvcore::PublicKey::from_bytes(*bytes);
  if (!key) return std::unexpected("invalid public key");
  return *key;
}

// Texts that fail to parse are skipped without a word, and the others keep their order. The result
// can be empty, which build_engine refuses.
std::vector<tvcore::PublicKey> parse_public_keys(std::span<const std::string> texts) {
  std::vector<tvcore::PublicKey> keys;
  for (const std::string& text : texts) {
    if (auto key = parse_public_key(text)) keys.push_back(*key);
  }
  return keys;
}

}  // namespace launcher
