// The page's wire contract on the native side: the records that the commands answer and the
// events carry, and one writer for each. Every writer gives compact JSON text with the keys in
// record order, camelCase, and null for an absent value. The page reads the same shapes in
// app/ui/src/types.ts; tests/wire holds one value of each as written here, which the tests of
// both sides read, so that the two change together.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/command_error.hpp"
#include "launcher/info_snapshot.hpp"
#include "tvcore/channels.hpp"
#include "tvcore/progress.hpp"

namespace launcher {

// check_update's answer: status, version, downloadedFiles, deletedFiles, message, all always
// present.
struct CheckResult {
  enum class Status { Ready, Offline, Closed, Restarting };
  Status status = Status::Ready;
  // The installed manifest's version; the installed one when offline; the new launcher's when
  // restarting; none when closed.
  std::optional<std::string> version = std::nullopt;
  std::uint64_t downloaded_files = 0;  // 0 but when ready
  std::uint64_t deleted_files = 0;
  // The manifest fetch's error when offline; the channel list's message when closed.
  std::optional<std::string> message = std::nullopt;
  bool operator==(const CheckResult&) const = default;
};

// The channel that the settings chose and that is no longer open.
struct ChannelNotice {
  std::string channel;
  bool disabled = false;  // closed by a verified list, not by the built-in one
  std::optional<std::string> message = std::nullopt;
  bool operator==(const ChannelNotice&) const = default;
};

// refresh_channels' answer.
struct RefreshResult {
  InfoSnapshot info;
  std::optional<ChannelNotice> notice;
  bool verified = false;  // a list arrived and verified in time, applied or not
  bool operator==(const RefreshResult&) const = default;
};

// get_news's answer. `items` is the document's JSON text as fetched or cached; it goes out
// without the white space between its tokens, its values as they were written.
struct NewsResult {
  std::string items;
  bool offline = false;
  bool operator==(const NewsResult&) const = default;
};

std::string serialize(std::span<const tvcore::ChannelInfo> infos);
std::string serialize(const InfoSnapshot& info);
std::string serialize(const CheckResult& result);
std::string serialize(const RefreshResult& result);
std::string serialize(const NewsResult& result);
// The rejection value: {"code", "message"}.
std::string serialize(const CommandError& error);
// The "progress" event: phase, loaded, total, filesDone, filesTotal, speed, then "bundle" and
// "remaining" only when true and "fraction" only when present (null when not finite).
std::string serialize(const tvcore::ProgressEvent& event);

// The "launcher-update" event: the new version as a JSON string.
std::string launcher_update_payload(std::string_view version);

}  // namespace launcher
