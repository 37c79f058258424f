// Quick readers for the two large documents, the manifest and the index, on simdjson's On-Demand
// parser: no parse tree, and texts without escapes copied straight from the document's bytes.
// A quick reader takes only the plain forms (records as objects, known keys each once, numbers
// as plain unsigned integers) and gives up on anything else, leaving the document to the strict
// reader of json_read.hpp, which stays the judge of what a text means and of every error. What a
// quick reader accepts, the strict one reads the same.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tvcore::json::quick {

namespace od = simdjson::ondemand;

// The text of a string or key that holds no escape, from `raw` (the first byte after its
// opening quote) to its closing quote, which the parser has made sure is there before `end`;
// none when it holds an escape.
inline std::optional<std::string_view> plain_text(const char* raw, const char* end) {
  const char* close = static_cast<const char*>(std::memchr(raw, '"', static_cast<std::size_t>(end - raw)));
  if (!close || std::memchr(raw, '\\', static_cast<std::size_t>(close - raw))) return std::nullopt;
  return std::string_view(raw, static_cast<std::size_t>(close - raw));
}

inline std::optional<std::string_view> plain_key(od::field& field, const char* end) {
  return plain_text(reinterpret_cast<const char*>(field.key().raw()), end);
}

// A string value; one with escapes is unescaped by the parser, which checks them as well.
[[nodiscard]] inline bool read_text(od::value& v, const char* end, std::string& out) {
  const std::string_view token = v.raw_json_token();
  if (token.empty() || token.front() != '"') return false;
  if (const auto plain = plain_text(token.data() + 1, end)) {
    od::raw_json_string raw;
    if (v.get_raw_json_string().get(raw)) return false;
    out.assign(*plain);
    return true;
  }
  std::string_view text;
  if (v.get_string().get(text)) return false;
  out.assign(text);
  return true;
}

// A plain unsigned integer; "-0", wide integers and the like go to the strict reader.
[[nodiscard]] inline bool read_u64(od::value& v, std::uint64_t& out) { return !v.get_uint64().get(out); }

// True for null, which is then consumed; false for anything else, which is not.
[[nodiscard]] inline bool take_null(od::value& v) {
  bool null = false;
  return !v.is_null().get(null) && null;
}

// Reads an object whose keys are all among `keys`, each at most once, calling read(i, value)
// for keys[i]; `required` has bit i set for each key that must be there.
template <class Read>
[[nodiscard]] bool read_object(od::value& v, const char* end, std::initializer_list<std::string_view> keys,
                               unsigned required, Read&& read) {
  od::object object;
  if (v.get_object().get(object)) return false;
  unsigned seen = 0;
  for (auto member : object) {
    if (member.error()) return false;
    od::field field = std::move(member).value_unsafe();
    const auto key = plain_key(field, end);
    if (!key) return false;
    unsigned i = 0;
    for (const std::string_view k : keys) {
      if (k == *key) break;
      ++i;
    }
    if (i == keys.size() || (seen >> i & 1) != 0) return false;
    seen |= 1u << i;
    od::value value = field.value();
    if (!read(i, value)) return false;
  }
  return (seen & required) == required;
}

// Reads each element of an array with read(value).
template <class Read>
[[nodiscard]] bool read_array(od::value& v, Read&& read) {
  od::array array;
  if (v.get_array().get(array)) return false;
  for (auto element : array) {
    if (element.error()) return false;
    od::value value = std::move(element).value_unsafe();
    if (!read(value)) return false;
  }
  return true;
}

// Whether nothing but white space follows what was read: past the last token there is no
// location.
inline bool at_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

}  // namespace tvcore::json::quick
