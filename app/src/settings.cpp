// The settings file: reading with normalisation, the pretty writer, and the page's argument.
#include "launcher/settings.hpp"

#include <simdjson.h>

#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "file_bytes.hpp"
#include "json_text.hpp"
#include "launcher/config.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "tvcore/json_write.hpp"
#include "tvcore/paths.hpp"
#include "tvcore/unicode.hpp"

namespace launcher {

namespace json = tvcore::json;
namespace fs = std::filesystem;

namespace {

json::Status read_after_play(json::Value v, AfterPlay& out) {
  return json::read_enum(v, out, {{"minimize", AfterPlay::Minimize}, {"close", AfterPlay::Close}});
}

// Reads into a local first, so a value that is not a known name leaves the field as it was and
// returns the error.
json::Status read_optional_after_play(json::Value v, std::optional<AfterPlay>& out) {
  AfterPlay value{};
  if (auto read = read_after_play(v, value); !read) return read;
  out = value;
  return {};
}

// The JSON text is taken as UTF-8 and turned into a native path.
json::Status read_install_dir(json::Value v, std::optional<fs::path>& out) {
  std::string text;
  if (auto read = json::read_value(v, text); !read) return read;
  out = tvcore::path_from_utf8(text);
  return {};
}

// The path's text as UTF-8, or none when it is not valid Unicode: POSIX names are bytes that
// need not be UTF-8, Windows names are UTF-16 units that may hold a lone surrogate.
template <class Char>
std::optional<std::string> unicode_text(std::basic_string_view<Char> native) {
  // Byte names pass only when they are valid UTF-8; the bytes are then copied unchanged.
  if constexpr (sizeof(Char) == 1) {
    if (!simdjson::validate_utf8(native.data(), native.size())) return std::nullopt;
    return std::string(native.begin(), native.end());
  } else {
    std::string out;
    for (std::size_t i = 0; i < native.size(); ++i) {
      char32_t c = static_cast<char32_t>(native[i]);
      // A low surrogate here has no high one before it, so the text is not Unicode.
      if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
      if (c >= 0xD800 && c <= 0xDBFF) {
        // A high surrogate needs a following low one; at the end or before any other unit it is
        // refused.
        if (i + 1 == native.size()) return std::nullopt;
        const auto low = static_cast<char32_t>(native[i + 1]);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      // This check matters for units wider than 16 bits, where a single unit can lie above the
      // Unicode range.
      if (c > 0x10FFFF) return std::nullopt;
      tvcore::append_utf8(out, c);
    }
    return out;
  }
}

// Encoding failures are reported with the illegal byte sequence code and a readable text.
IoError invalid_data(std::string text) {
  return IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::move(text)};
}

}  // namespace

// Every field may be missing or null, so a file with fewer keys still reads.
json::Status read_value(json::Value v, Settings& out) {
  return json::read_record(v,
                           {
                               json::optional("version", out.version),
                               json::nullable("channel", out.channel),
                               json::nullable<read_install_dir>("installDir", out.install_dir),
                               json::nullable("baseUrlOverride", out.base_url_override),
                               json::nullable<read_optional_after_play>("afterPlay", out.after_play),
                           },
                           json::ArrayLength::MayBeShort);
}

// The dialog's input must carry channel, installDir and afterPlay; only baseUrlOverride may be
// null.
json::Status read_value(json::Value v, SettingsInput& out) {
  return json::read_record(v, {
                                  json::required("channel", out.channel),
                                  json::required("installDir", out.install_dir),
                                  json::nullable("baseUrlOverride", out.base_url_override),
                                  json::required<read_after_play>("afterPlay", out.after_play),
                              });
}

fs::path settings_path() { return launcher_dir() / "settings.json"; }

// A missing or unreadable file, one starting with a byte order mark, or one that fails to parse
// gives the default settings.
Settings load_settings(const fs::path& file) {
  Settings settings;
  if (const std::optional<std::string> bytes = detail::read_file_bytes(file);
      bytes && !detail::starts_with_bom(*bytes)) {
    if (auto parsed = json::read_document<Settings>(*bytes)) settings = std::move(*parsed);
  }
  // Files below version 2 lose a stored minimize choice: version 1 with afterPlay minimize loads
  // as version 2 with afterPlay unset.
  if (settings.version < 2) {
    if (settings.after_play == AfterPlay::Minimize) settings.after_play.reset();
    settings.version = 2;
  }
  return settings;
}

Settings load_settings() { return load_settings(settings_path()); }

// Keys are written in a fixed order; afterPlay is left out when unset, while the other fields
// always go through text_or_null.
std::expected<std::string, IoError> settings_json(const Settings& settings) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["version"] = settings.version;
  doc["channel"] = detail::text_or_null(settings.channel);
  std::optional<std::string> install_dir;
  if (settings.install_dir) {
    install_dir = unicode_text(std::basic_string_view<fs::path::value_type>(settings.install_dir->native()));
    // An install path that is not valid Unicode cannot become JSON text, so the whole write fails
    // rather than storing an altered path.
    if (!install_dir) return std::unexpected(invalid_data("path contains invalid UTF-8 characters"));
  }
  doc["installDir"] = detail::text_or_null(install_dir);
  doc["baseUrlOverride"] = detail::text_or_null(settings.base_url_override);
  if (settings.after_play) doc["afterPlay"] = *settings.after_play == AfterPlay::Minimize ? "minimize" : "close";
  auto text = json::dump_pretty(doc);
  if (!text) return std::unexpected(invalid_data(std::move(text.error())));
  return std::move(*text);
}

std::expected<void, IoError> write_settings(const fs::path& file, const Settings& settings) {
  // A bare file name has an empty parent and needs no folder created.
  if (const fs::path dir = file.parent_path(); !dir.empty()) {
    if (const std::error_code ec = platform::make_directories(dir)) return std::unexpected(io_error_from(ec));
  }
  const auto text = settings_json(settings);
  if (!text) return std::unexpected(text.error());
  // Never in place: a write cut short (a full disk, a crash) or a second launcher saving at the
  // same moment would leave a truncated file, read back as the defaults at the next start, and
  // the chosen install folder would be forgotten.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  // The new text replaces the file as a whole through the platform call.
  if (auto replaced = platform::replace_file(file, bytes); !replaced)
    return std::unexpected(io_error_from(replaced.error().error));
  return {};
}

}  // namespace launcher
