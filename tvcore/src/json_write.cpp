// The pretty JSON layout, through nlohmann/json's serialiser.
#include "tvcore/json_write.hpp"

#include <simdjson.h>

namespace tvcore::json {

std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value) {
  // The strict error handler throws on invalid UTF-8; the exception stays inside this call.
  try {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The whole text is checked as UTF-8 first, so on false nothing has been appended to out. Quotes,
// backslashes and the five control characters with short forms are escaped; bytes of 0x80 and
// above pass through unchanged.
bool append_quoted(std::string& out, std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

}  // namespace tvcore::json
