// The window icon's pixels: a system icon's BGRA colour image and mask turned into RGBA.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/icon_pixels.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(IconPixels, ColourAlphaAndMask) {
  // Two pixels (2 x 1): a reddish and a bluish one, in BGRA.
  struct Case {
    const char* what;
    Bytes color;
    Bytes mask;
    std::optional<Bytes> rgba;
  };
  const Bytes black_white = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  const Case cases[] = {
      {"an image with alpha keeps it and ignores the mask",
       {0x10, 0x20, 0xF0, 0x80, 0xE0, 0x30, 0x05, 0x00},
       {},
       Bytes{0xF0, 0x20, 0x10, 0x80, 0x05, 0x30, 0xE0, 0x00}},
      {"no alpha anywhere: black in the mask is opaque, white transparent",
       {0x10, 0x20, 0xF0, 0, 0xE0, 0x30, 0x05, 0},
       black_white,
       Bytes{0xF0, 0x20, 0x10, 0xFF, 0x05, 0x30, 0xE0, 0x00}},
      {"no alpha and no mask", {0x10, 0x20, 0xF0, 0, 0xE0, 0x30, 0x05, 0}, {}, std::nullopt},
      {"a mask of another size", {0x10, 0x20, 0xF0, 0, 0xE0, 0x30, 0x05, 0}, {0, 0, 0, 0}, std::nullopt},
      {"a colour image of another size", {0x10, 0x20, 0xF0, 0x80}, black_white, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto icon = shell::icon_from_bgra(c.color, c.mask, 2, 1);
    ASSERT_EQ(icon.has_value(), c.rgba.has_value()) << c.what;
    if (!icon) continue;
    EXPECT_EQ(icon->rgba, *c.rgba) << c.what;
    EXPECT_EQ(icon->width, 2u);
    EXPECT_EQ(icon->height, 1u);
  }
  EXPECT_FALSE(shell::icon_from_bgra({}, {}, 0, 0));
}
