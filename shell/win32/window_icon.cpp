// The window icon on Windows: the executable's own icon 32512, at the system's icon size, as
// RGBA pixels. Any failure, and a monochrome icon, leave the window without an icon of its own.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/context.hpp"
#include "shell/icon_pixels.hpp"

namespace shell {

namespace {

constexpr WORD kIconId = 32512;

// The bitmap's pixels as 32-bit BGRA rows, top row first; empty on failure.
std::vector<std::uint8_t> bitmap_bgra(HDC dc, HBITMAP bitmap, LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (rows != height) pixels.clear();
  return pixels;
}

}  // namespace

std::optional<Icon> load_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width < 1) width = 32;
  if (height < 1) height = 32;
  HANDLE image =
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (image == nullptr) return std::nullopt;
  HICON icon = static_cast<HICON>(image);

  ICONINFO parts{};
  const BOOL have_parts = GetIconInfo(icon, &parts);
  DestroyIcon(icon);
  if (!have_parts) return std::nullopt;
  struct Bitmaps {
    ICONINFO& parts;
    ~Bitmaps() {
      if (parts.hbmColor) DeleteObject(parts.hbmColor);
      if (parts.hbmMask) DeleteObject(parts.hbmMask);
    }
  } owned{parts};
  if (parts.hbmColor == nullptr) return std::nullopt;  // monochrome: mask and image in one bitmap

  BITMAP color{};
  if (GetObjectW(parts.hbmColor, sizeof color, &color) != sizeof color || color.bmWidth <= 0 || color.bmHeight <= 0)
    return std::nullopt;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return std::nullopt;
  const std::vector<std::uint8_t> bgra = bitmap_bgra(dc, parts.hbmColor, color.bmWidth, color.bmHeight);
  std::vector<std::uint8_t> mask;
  if (parts.hbmMask) mask = bitmap_bgra(dc, parts.hbmMask, color.bmWidth, color.bmHeight);
  DeleteDC(dc);
  if (bgra.empty()) return std::nullopt;
  return icon_from_bgra(bgra, mask, static_cast<std::uint32_t>(color.bmWidth),
                        static_cast<std::uint32_t>(color.bmHeight));
}

}  // namespace shell
