// The JSON form of the manifest's records, shared by the manifest and the installed state.
#pragma once

#include <nlohmann/json.hpp>

#include "tvcore/json_read.hpp"
#include "tvcore/manifest.hpp"

namespace tvcore {

[[nodiscard]] json::Status read_value(json::Value v, Compression& out);
[[nodiscard]] json::Status read_value(json::Value v, FileEntry& out);
[[nodiscard]] json::Status read_value(json::Value v, BundleChunk& out);
[[nodiscard]] json::Status read_value(json::Value v, Bundle& out);
[[nodiscard]] json::Status read_value(json::Value v, ClientInfo& out);
[[nodiscard]] json::Status read_value(json::Value v, Manifest& out);

// {"exe", "args", "workingDir"} in this order.
nlohmann::ordered_json to_json(const ClientInfo& client);

}  // namespace tvcore
