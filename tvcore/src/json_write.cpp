// The pretty JSON layout, through nlohmann/json's serialiser.
#include "tvcore/json_write.hpp"

namespace tvcore::json {

std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value) {
  // The strict error handler throws on invalid UTF-8; the exception stays inside this call.
  try {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tvcore::json
