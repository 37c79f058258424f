// The writers of the page's records. The records built of keys and values go through one JSON
// tree and one compact writer; the progress event and the news answer are written as text, the
// one for its number form, the other to keep the operator's document as it was written.
#include "launcher/wire.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "json_text.hpp"

namespace launcher {

namespace {

using detail::text_or_null;
using nlohmann::ordered_json;

std::string compact(const ordered_json& value) {
  // Every text here came through a UTF-8 check or a lossy conversion; replacing rather than
  // throwing keeps the writer total should one ever slip through.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string_view channels_source_name(ChannelsSource source) noexcept {
  switch (source) {
    case ChannelsSource::Remote: return "remote";
    case ChannelsSource::Cache: return "cache";
    case ChannelsSource::Builtin: return "builtin";
  }
  return "builtin";
}

std::string_view status_name(CheckResult::Status status) noexcept {
  switch (status) {
    case CheckResult::Status::Ready: return "ready";
    case CheckResult::Status::Offline: return "offline";
    case CheckResult::Status::Closed: return "closed";
    case CheckResult::Status::Restarting: return "restarting";
  }
  return "ready";
}

ordered_json tree(const tvcore::ChannelInfo& info) {
  ordered_json out = ordered_json::object();
  out["id"] = info.id;
  out["name"] = text_or_null(info.name);
  out["message"] = text_or_null(info.message);
  return out;
}

ordered_json tree(std::span<const tvcore::ChannelInfo> infos) {
  ordered_json out = ordered_json::array();
  for (const auto& info : infos) out.push_back(tree(info));
  return out;
}

ordered_json tree(const InfoSnapshot& info) {
  ordered_json out = ordered_json::object();
  out["launcherVersion"] = info.launcher_version;
  out["channel"] = info.channel;
  out["channels"] = tree(info.channels);
  out["closed"] = info.closed;
  out["closedChannels"] = tree(info.closed_channels);
  out["closedMessage"] = text_or_null(info.closed_message);
  out["channelsSource"] = channels_source_name(info.channels_source);
  out["channelsVerifiedAt"] = text_or_null(info.channels_verified_at);
  out["installDir"] = info.install_dir;
  out["channelDir"] = info.channel_dir;
  out["defaultInstallDir"] = info.default_install_dir;
  out["baseUrl"] = info.base_url;
  out["baseUrlOverride"] = text_or_null(info.base_url_override);
  out["afterPlay"] = info.after_play == AfterPlay::Minimize ? "minimize" : "close";
  ordered_json links = ordered_json::object();
  for (const auto& [name, url] : info.links) links[name] = url;
  out["links"] = std::move(links);
  out["installedVersion"] = text_or_null(info.installed_version);
  out["postUpdate"] = info.post_update;
  return out;
}

ordered_json tree(const CheckResult& result) {
  ordered_json out = ordered_json::object();
  out["status"] = status_name(result.status);
  out["version"] = text_or_null(result.version);
  out["downloadedFiles"] = result.downloaded_files;
  out["deletedFiles"] = result.deleted_files;
  out["message"] = text_or_null(result.message);
  return out;
}

ordered_json tree(const ChannelNotice& notice) {
  ordered_json out = ordered_json::object();
  out["channel"] = notice.channel;
  out["disabled"] = notice.disabled;
  out["message"] = text_or_null(notice.message);
  return out;
}

ordered_json tree(const RefreshResult& result) {
  ordered_json out = ordered_json::object();
  out["info"] = tree(result.info);
  out["notice"] = result.notice ? tree(*result.notice) : ordered_json(nullptr);
  out["verified"] = result.verified;
  return out;
}

ordered_json tree(const CommandError& error) {
  ordered_json out = ordered_json::object();
  out["code"] = code_name(error.code);
  out["message"] = error.message;
  return out;
}

// The document without the white space between its tokens; its values stay as they were written.
std::string minified(std::string_view json) {
  std::string out(json.size(), '\0');
  std::size_t length = 0;
  if (simdjson::minify(json.data(), json.size(), out.data(), length)) return std::string(json);
  out.resize(length);
  return out;
}

// The shortest decimal text that reads back as the same double, with the exponent written
// without sign padding or leading zeros ("1e-5", "1e21"), as the page's own number printer does.
void append_number(std::string& out, double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    return;
  }
  out += text.substr(0, e + 1);
  std::size_t digits = e + 1;
  if (text[digits] == '-') out += text[digits++];
  else if (text[digits] == '+') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  out += text.substr(digits);
}

void append_field(std::string& out, std::string_view key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string serialize(std::span<const tvcore::ChannelInfo> infos) { return compact(tree(infos)); }
std::string serialize(const InfoSnapshot& info) { return compact(tree(info)); }
std::string serialize(const CheckResult& result) { return compact(tree(result)); }
std::string serialize(const RefreshResult& result) { return compact(tree(result)); }
std::string serialize(const CommandError& error) { return compact(tree(error)); }

std::string serialize(const NewsResult& result) {
  return "{\"items\":" + minified(result.items) + ",\"offline\":" + (result.offline ? "true" : "false") + "}";
}

std::string serialize(const tvcore::ProgressEvent& event) {
  std::string out = "{\"phase\":\"";
  out += tvcore::phase_name(event.phase);
  out += '"';
  append_field(out, "loaded", event.loaded);
  append_field(out, "total", event.total);
  append_field(out, "filesDone", event.files_done);
  append_field(out, "filesTotal", event.files_total);
  append_field(out, "speed", event.speed);
  if (event.bundle) out += ",\"bundle\":true";
  if (event.remaining) out += ",\"remaining\":true";
  if (event.fraction) {
    out += ",\"fraction\":";
    // NaN and the infinities have no JSON number.
    if (std::isfinite(*event.fraction)) append_number(out, *event.fraction);
    else out += "null";
  }
  out += '}';
  return out;
}

std::string launcher_update_payload(std::string_view version) { return compact(ordered_json(version)); }

}  // namespace launcher
