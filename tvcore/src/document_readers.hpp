// Both readers of each large document: the quick one, which gives none where it leaves the text
// to the strict one, and the strict one, which decides what every text means. The fuzz targets
// hold the quick readers to reading whatever they accept as the strict ones do.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tvcore/index.hpp"
#include "tvcore/manifest.hpp"

namespace tvcore {

std::optional<Manifest> read_manifest_quick(std::string_view bytes);
[[nodiscard]] std::expected<Manifest, std::string> read_manifest_strict(std::string_view bytes);

// parse_manifest the long way: the strict reader, the table of folded paths and every digest
// checked, whatever order the paths come in. The fuzz target and the manifest suite hold
// parse_manifest's shortcuts to giving the same manifest or the same error.
[[nodiscard]] Result<Manifest> parse_manifest_without_shortcuts(std::span<const std::uint8_t> bytes,
                                                                std::string_view channel);

std::optional<LocalIndex> read_index_quick(std::string_view bytes);
[[nodiscard]] std::expected<LocalIndex, std::string> read_index_strict(std::string_view bytes);

}  // namespace tvcore
