// The conversion of a system icon's pixels, kept apart from the system calls that get them so
// that its rules are the same, and tested, everywhere.
#include "shell/icon_pixels.hpp"

namespace shell {

std::optional<Icon> icon_from_bgra(std::span<const std::uint8_t> color, std::span<const std::uint8_t> mask,
                                   std::uint32_t width, std::uint32_t height) {
  const std::size_t bytes = std::size_t(width) * height * 4;
  if (width == 0 || height == 0 || color.size() != bytes) return std::nullopt;
  bool has_alpha = false;
  for (std::size_t i = 3; i < bytes; i += 4) has_alpha = has_alpha || color[i] != 0;
  if (!has_alpha && mask.size() != bytes) return std::nullopt;

  Icon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.resize(bytes);
  for (std::size_t i = 0; i < bytes; i += 4) {
    icon.rgba[i] = color[i + 2];
    icon.rgba[i + 1] = color[i + 1];
    icon.rgba[i + 2] = color[i];
    if (has_alpha) {
      icon.rgba[i + 3] = color[i + 3];
    } else {
      const bool opaque = mask[i] == 0 && mask[i + 1] == 0 && mask[i + 2] == 0;
      icon.rgba[i + 3] = opaque ? 0xFF : 0x00;
    }
  }
  return icon;
}

}  // namespace shell
