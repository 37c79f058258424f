// A value of the JSON the launcher writes, shared by the page's records and the settings file.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace launcher::detail {

// The text, or null when there is none.
inline nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace launcher::detail
