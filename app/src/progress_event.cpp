// The "progress" event's JSON form.
#include "launcher/progress_event.hpp"

#include <charconv>
#include <cmath>

namespace launcher {

namespace {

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

std::string progress_event_json(const tvcore::ProgressEvent& event) {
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

}  // namespace launcher
