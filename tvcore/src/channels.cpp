// Channel list rules: pure functions of their arguments.
#include "tvcore/channels.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/clock.hpp"
#include "platform/windows_path.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

// Both "id" and "enabled" are read with json::required, while "name" and "message" are read with
// json::nullable and land in optionals; the status of json::read_record is what the caller sees.
json::Status read_value(json::Value v, RemoteChannel& out) {
  return json::read_record(v, {json::required("id", out.id), json::nullable("name", out.name),
                               json::required("enabled", out.enabled), json::nullable("message", out.message)});
}

json::Status read_value(json::Value v, ChannelsConfig& out) {
  return json::read_record(v, {json::required("version", out.version), json::required("channels", out.channels),
                               json::nullable("updated", out.updated), json::nullable("message", out.message)});
}

namespace {

// Unicode scalar values of a UTF-8 text (the reader has validated it).
std::size_t char_count(std::string_view text) noexcept {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each scalar value is
  // counted once by its lead byte: "é" is two bytes but counts as 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Every validation error carries the "channels.json: " prefix, read errors from the JSON reader
// included.
EngineError channels_error(std::string text) { return EngineError::invalid_manifest("channels.json: " + text); }

}  // namespace

// Checks run in order and the first failure is returned: the version, then each channel in list
// order (id, duplicate, name, message), then the top-level message.
Result<ChannelsConfig> validate_channels(std::string_view bytes) {
  auto read = json::read_document<ChannelsConfig>(bytes);
  if (!read) return fail(channels_error(std::move(read.error())));
  ChannelsConfig& config = *read;
  if (config.version != 1) return fail(channels_error("unsupported version " + std::to_string(config.version)));
  for (std::size_t i = 0; i < config.channels.size(); ++i) {
    const RemoteChannel& ch = config.channels[i];
    // An id must be 1 to 32 bytes of 'a'-'z', '0'-'9', '_' or '-'; the offending id is echoed in
    // the error as it stands.
    if (ch.id.empty() || ch.id.size() > 32 || has_invalid_id_char(ch.id))
      return fail(channels_error("invalid channel id " + ch.id));
    // Each id is compared only with the ones before it, so for a repeated id the later entry is
    // the one reported.
    for (std::size_t j = 0; j < i; ++j)
      if (config.channels[j].id == ch.id) return fail(channels_error("duplicate channel " + ch.id));
    // The name and message limits (64 and 500) are counted in scalar values, not bytes.
    if (ch.name && char_count(*ch.name) > 64) return fail(channels_error("name of " + ch.id + " is too long"));
    if (ch.message && char_count(*ch.message) > 500)
      return fail(channels_error("message of " + ch.id + " is too long"));
  }
  if (config.message && char_count(*config.message) > 500) return fail(channels_error("message is too long"));
  // config is a reference into read, so the explicit move lets the Result take the contents
  // without copying them.
  return std::move(config);
}

bool has_invalid_id_char(std::string_view id) noexcept {
  return std::any_of(id.begin(), id.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  });
}

// The default id always comes first, then the configured ids in their order minus any equal to the
// default. Other repeats stay: configured {"beta","main","beta"} with default "main" gives
// {"main","beta","beta"}.
std::vector<std::string> channel_ids(std::span<const std::string> configured, std::string_view default_id) {
  std::vector<std::string> ids;
  ids.reserve(configured.size() + 1);
  ids.emplace_back(default_id);
  for (const auto& id : configured)
    if (id != default_id) ids.push_back(id);
  return ids;
}

ChannelsConfig builtin_channels_config(std::span<const std::string> configured, std::string_view default_id,
                                       const std::optional<std::vector<std::string>>& initial_ids) {
  ChannelsConfig config;
  for (auto& id : channel_ids(configured, default_id)) {
    RemoteChannel ch;
    // With initial_ids, only the ids listed there start enabled; without it, only the default
    // does. For example, initial_ids {"beta"} leaves "main" disabled.
    ch.enabled =
        initial_ids ? std::find(initial_ids->begin(), initial_ids->end(), id) != initial_ids->end() : id == default_id;
    // The id is moved only after the find above has used it.
    ch.id = std::move(id);
    config.channels.push_back(std::move(ch));
  }
  return config;
}

const RemoteChannel* find_channel(std::span<const RemoteChannel> channels, std::string_view id) noexcept {
  for (const auto& ch : channels)
    if (ch.id == id) return &ch;
  return nullptr;
}

std::optional<std::string> trimmed_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

ChannelInfo channel_info(std::string_view id, const RemoteChannel* entry) {
  ChannelInfo info{std::string(id), std::nullopt, std::nullopt};
  if (entry) {
    info.name = trimmed_opt(entry->name);
    info.message = trimmed_opt(entry->message);
  }
  return info;
}

// pos is a cursor that is advanced past every id inspected, including the one returned, so
// repeated calls yield the successive open channels. An id that has no entry in config counts as
// closed.
std::optional<ChannelInfo> next_open_channel(std::span<const std::string> ids, std::size_t& pos,
                                             const ChannelsConfig& config) {
  while (pos < ids.size()) {
    const std::string& id = ids[pos++];
    const RemoteChannel* entry = find_channel(config.channels, id);
    if (entry && entry->enabled) return channel_info(id, entry);
  }
  return std::nullopt;
}

std::optional<std::string> next_closed_channel_id(std::span<const std::string> ids, std::size_t& pos,
                                                  const ChannelsConfig& config) {
  while (pos < ids.size()) {
    const std::string& id = ids[pos++];
    const RemoteChannel* entry = find_channel(config.channels, id);
    // A channel is closed when it is missing from config or its entry is disabled.
    if (!entry || !entry->enabled) return id;
  }
  return std::nullopt;
}

namespace {

// The rule works on the path's own characters (bytes on POSIX, UTF-16 units on Windows), so
// that a name is taken unchanged: only separators, dots, colons and drive letters are looked at.
template <class Char>
bool is_sep(Char c, PathFlavor flavor) {
  return c == Char('/') || (flavor == PathFlavor::Windows && c == Char('\\'));
}

// Length of the root of a path text: "/" on POSIX; on Windows the root of the system's own rule
// ("X:\", "X:", "\", "\\server\share", "\\?\X:\", "\\?\UNC\server\share"), which no channel folder
// leaves, and for a device path its device too ("\\.\C:"), which is no folder to name one after.
template <class Char>
std::size_t root_length(std::basic_string_view<Char> p, PathFlavor flavor) {
  // On POSIX only a leading '/' forms the root.
  if (flavor == PathFlavor::Posix) return (!p.empty() && p[0] == Char('/')) ? 1 : 0;
  const platform::winpath::Root root = platform::winpath::root_of(p);
  // A device root is extended up to the next separator, so the device name also counts as root.
  if (root.kind != platform::winpath::Kind::Device) return root.length;
  std::size_t end = root.length;
  while (end < p.size() && !is_sep(p[end], flavor)) ++end;
  return end;
}

// `channel` is already in the path's characters.
template <class Char>
std::basic_string<Char> channel_dir_text(std::basic_string_view<Char> install_dir, std::basic_string_view<Char> channel,
                                         PathFlavor flavor) {
  // On Windows the folder is read as the system reads it, "." and ".." resolved first: the
  // channel folder of "C:\Jogos\Tolvaren\sub\.." lies beside "C:\Jogos\Tolvaren", not inside it.
  std::basic_string<Char> resolved;
  if (flavor == PathFlavor::Windows) {
    // resolved owns the normalised text and must outlive the view install_dir that is reset onto
    // it.
    resolved = platform::winpath::normal(install_dir);
    install_dir = resolved;
  }
  const Char sep = flavor == PathFlavor::Windows ? Char('\\') : Char('/');
  const std::size_t root = root_length(install_dir, flavor);
  // Trailing separators and "." components name the same folder.
  std::basic_string_view<Char> p = install_dir;
  // Stripping never goes below the root: "/opt/game/./" becomes "/opt/game", while "/" stays "/".
  for (;;) {
    if (p.size() > root && is_sep(p.back(), flavor)) {
      p.remove_suffix(1);
    } else if (p.size() > root + 1 && p.back() == Char('.') && is_sep(p[p.size() - 2], flavor)) {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  std::size_t name_begin = p.size();
  while (name_begin > root && !is_sep(p[name_begin - 1], flavor)) --name_begin;
  const std::basic_string_view<Char> name = p.substr(name_begin);
  const bool dot = name.size() == 1 && name[0] == Char('.');
  const bool dotdot = name.size() == 2 && name[0] == Char('.') && name[1] == Char('.');
  // With no usable last name (a bare root, "." or ".."), the channel folder goes inside the folder
  // instead of beside it. POSIX "/" gives "/game-beta", and Windows "C:" gives "C:game-beta"
  // because no separator is added after a bare drive.
  if (name.empty() || dot || dotdot) {
    std::basic_string<Char> out(install_dir);
    if (!out.empty() && !is_sep(out.back(), flavor) &&
        !(flavor == PathFlavor::Windows && out.back() == Char(':') && out.size() == root))
      out += sep;
    // "game-" is ASCII, so widening it char by char also works for wchar_t.
    for (char c : std::string_view("game-")) out += Char(c);
    out += channel;
    return out;
  }
  // In the usual case the folder is a sibling: "/opt/tolvaren/" with channel "beta" gives
  // "/opt/tolvaren-beta".
  std::basic_string<Char> out(p);
  out += Char('-');
  out += channel;
  return out;
}

}  // namespace

std::string channel_install_dir_text(std::string_view install_dir, std::string_view channel,
                                     std::string_view default_channel, PathFlavor flavor) {
  // The default channel gets the install folder back unchanged, without the Windows normalisation.
  if (channel == default_channel) return std::string(install_dir);
  return channel_dir_text(install_dir, channel, flavor);
}

std::filesystem::path channel_install_dir(const std::filesystem::path& install_dir, std::string_view channel,
                                          std::string_view default_channel) {
#ifdef _WIN32
  constexpr PathFlavor flavor = PathFlavor::Windows;
#else
  constexpr PathFlavor flavor = PathFlavor::Posix;
#endif
  if (channel == default_channel) return install_dir;
  // Built on the native text: a trip through a narrow string would pass the ANSI code page on
  // Windows and change every name outside it.
  using Char = std::filesystem::path::value_type;
  // The channel is converted from UTF-8 straight into the native string type, so on Windows it
  // reaches the path as UTF-16 units.
  const std::filesystem::path::string_type suffix = path_from_utf8(channel).native();
  return std::filesystem::path(channel_dir_text(std::basic_string_view<Char>(install_dir.native()),
                                                std::basic_string_view<Char>(suffix), flavor));
}

// Traced for 0 seconds: days 0, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives month 1
// and day 1, and year 1969 is raised to 1970, so the result is "1970-01-01T00:00:00Z".
std::string utc_stamp_from_seconds(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t rem = seconds % 86400;
  // Civil date from a day count (Howard Hinnant's algorithm), on unsigned numbers from 1970.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t year = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // The computed year begins in March, so January and February belong to the next civil year.
  if (month <= 2) ++year;
  char buf[64];
  // %04llu is only a minimum width, so a year past 9999 prints more digits.
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(year),
                static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(rem / 3600), static_cast<unsigned long long>(rem / 60 % 60),
                static_cast<unsigned long long>(rem % 60));
  return buf;
}

std::string utc_now_stamp() {
  const std::int64_t nanos = platform::system_time_nanos();
  // A negative or zero clock reading becomes the epoch, and the nanoseconds are truncated to whole
  // seconds.
  return utc_stamp_from_seconds(nanos > 0 ? static_cast<std::uint64_t>(nanos / 1'000'000'000) : 0);
}

// Only the layout is checked: 20 characters with fixed punctuation at 4, 7, 10, 13, 16 and 19 and
// digits elsewhere. Digit values are not range-checked, so "2024-13-45T99:99:99Z" passes.
bool is_utc_stamp(std::string_view t) noexcept {
  if (t.size() != 20) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      case 19:
        if (c != 'Z') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

}  // namespace tvcore
