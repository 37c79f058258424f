// Turning the pixels of a system icon into the RGBA image the window takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shell/context.hpp"

namespace shell {

// An icon's colour image, 32-bit BGRA rows with the top row first, as RGBA. When no pixel
// carries any alpha (an icon drawn before images had an alpha channel), each pixel's
// transparency comes from the icon's mask, given in the same layout: black is opaque,
// anything else transparent. None when a size does not match or a needed mask is missing.
std::optional<Icon> icon_from_bgra(std::span<const std::uint8_t> color, std::span<const std::uint8_t> mask,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace shell
