// The desktop's own programs that the launcher hands things to: the user's browser for a web
// link, the file manager for a folder, and the system's short form of a folder name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

// Hands an already normalised http(s) address to the system's link opener, without a console
// window, and does not wait for it. Windows: "rundll32" "url.dll,FileProtocolHandler" <url>;
// elsewhere "xdg-open" <url>.
[[nodiscard]] std::error_code open_url(std::string_view url);

// Shows `folder` in the file manager and does not wait for it: "explorer" on Windows,
// "xdg-open" elsewhere.
[[nodiscard]] std::error_code open_folder(const std::filesystem::path& folder);

// The system's short (8.3) form of an existing path, when the volume keeps one and it fits in
// 1023 UTF-16 units; none elsewhere, where there is no such form.
std::optional<std::filesystem::path> short_path(const std::filesystem::path& path);

// Makes an installed program startable. Downloaded files carry no permission bits, so on POSIX
// each execute bit is set where its read bit is; on Windows a program needs nothing.
[[nodiscard]] std::error_code make_startable(const std::filesystem::path& program);

// Gives a program that replaces `model` the permission bits of `model`, on POSIX the right to
// execute it among them; on Windows, where a program needs no bits, nothing.
[[nodiscard]] std::error_code carry_permissions(const std::filesystem::path& model,
                                                const std::filesystem::path& program);

}  // namespace platform
