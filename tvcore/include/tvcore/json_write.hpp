// Writing JSON documents in the launcher's pretty layout.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tvcore::json {

// `value` with a two-space indent, every member on its own line, ": " between key and value,
// "{}" and "[]" for empty containers, the standard escapes and every other character as UTF-8,
// and no line break after the last brace. Fails (with the writer's message) on a string that is
// not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string with exactly the escapes of `dump_pretty`; false (and nothing
// appended) when `text` is not valid UTF-8. For writers of large records that build their text
// directly instead of through a document tree.
[[nodiscard]] bool append_quoted(std::string& out, std::string_view text);

}  // namespace tvcore::json
