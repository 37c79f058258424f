// The helpers of play: the game user folder of a channel and a path to it that the client can
// read whatever its code page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace launcher {

// The game user folder of a channel: none for the default channel; else "Tolvaren-" and the
// channel id inside `roaming` (the value of "APPDATA"), or inside the product folder when unset.
std::optional<std::filesystem::path> channel_user_dir(std::string_view default_channel, std::string_view channel,
                                                      const std::optional<std::filesystem::path>& roaming,
                                                      const std::filesystem::path& product_dir);

// A path to `folder` whose text is ASCII only: the folder itself when it is, else its short form,
// else the folder "userdata" in the channel folder (created) when that one is ASCII, else the
// folder unchanged. `short_form` asks the system for the short form.
std::filesystem::path ascii_safe_path(
    const std::filesystem::path& folder, const std::filesystem::path& channel_dir,
    const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>& short_form);

}  // namespace launcher
