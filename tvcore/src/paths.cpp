// Relative path validation. The rules are Windows' (device names, trailing dots and spaces,
// forbidden characters), applied on every system so that a manifest behaves the same everywhere.
#include "tvcore/paths.hpp"

#include <algorithm>
#include <array>

#include "ascii.hpp"
#include "platform/windows_path.hpp"
#include "tvcore/unicode.hpp"

namespace tvcore {

namespace {

// Scans the component byte by byte and reports true on the first byte marked in the table; an
// empty component gives false.
bool has_forbidden_char(std::string_view component) noexcept {
  // Every path of a manifest passes here, so the characters are looked up in a table.
  static constexpr auto kForbidden = [] {
    // The table is built at compile time and indexed by byte value, so each character costs one
    // lookup. Bytes 0x80 and above stay unmarked, so UTF-8 names pass.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("<>\"|?*")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  // The cast to unsigned char makes bytes above 0x7F index 128 to 255 instead of a negative
  // position.
  return std::any_of(component.begin(), component.end(),
                     [](char c) { return kForbidden[static_cast<unsigned char>(c)]; });
}

// The reason a component is refused, or nothing.
std::string_view component_fault(std::string_view component, bool first) noexcept {
  // An empty component comes from "a//b" or a trailing "/". Refusing "." and ".." keeps a path
  // from naming its own folder or climbing above it.
  if (component.empty() || component == "." || component == "..") return "bad component";
  if (ends_in_dot_or_space(component)) return "trailing dot/space";
  if (has_forbidden_char(component)) return "forbidden character";
  if (is_device_name(component)) return "reserved name";
  // Only the first component is tested, so ".update/x" is refused while "x/.update" passes.
  if (first && is_reserved_dir(component)) return "reserved directory";
  return {};
}

std::unexpected<EngineError> unsafe(std::string_view path, std::string_view reason) {
  return fail(EngineError::invalid_manifest("unsafe path " + std::string(path) + ": " + std::string(reason)));
}

}  // namespace

bool is_reserved_dir(std::string_view component) noexcept { return iequals_ascii(component, ".update"); }

bool ends_in_dot_or_space(std::string_view component) noexcept {
  return !component.empty() && (component.back() == '.' || component.back() == ' ');
}

bool is_device_name(std::string_view component) noexcept { return platform::winpath::is_device_name(component); }

namespace {

// The reason `path` is refused, or nothing.
std::string_view path_fault(std::string_view path) noexcept {
  // The limit counts bytes of the UTF-8 text, not characters.
  if (path.empty() || path.size() > 1024) return "length";
  // These are refused across the whole text before any splitting. This rules out "\" as a second
  // separator, drive or stream colons, and embedded NULs.
  if (std::any_of(path.begin(), path.end(), [](char c) { return c == '\\' || c == ':' || c == '\0'; }))
    return "forbidden character";
  // A leading "/" would otherwise fail as an empty first component; this check gives the clearer
  // reason.
  if (path.front() == '/') return "absolute";
  std::size_t begin = 0;
  for (bool first = true;; first = false) {
    // When no "/" remains, find gives npos and min clamps it to the end. For "a/b.txt": "a" is
    // taken as the first component, then "b.txt" ends at the size and the walk returns with no
    // fault.
    const std::size_t end = std::min(path.find('/', begin), path.size());
    if (std::string_view reason = component_fault(path.substr(begin, end - begin), first); !reason.empty())
      return reason;
    if (end == path.size()) return {};
    begin = end + 1;
  }
}

}  // namespace

Result<void> check_rel_path(std::string_view path) {
  if (std::string_view reason = path_fault(path); !reason.empty()) return unsafe(path, reason);
  return {};
}

Result<std::string> validate_rel_path_with(std::string_view path, char separator) {
  if (std::string_view reason = path_fault(path); !reason.empty()) return unsafe(path, reason);
  // Every "/" separates two components, so the rebuilt path is the text with its separators
  // replaced.
  std::string result(path);
  // The check above refused "\" and ":", so the replacement cannot merge with separators already
  // in the text.
  if (separator != '/') std::replace(result.begin(), result.end(), '/', separator);
  return result;
}

Result<std::filesystem::path> validate_rel_path(std::string_view path) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  auto rebuilt = validate_rel_path_with(path, kSeparator);
  if (!rebuilt) return fail(std::move(rebuilt.error()));
  return path_from_utf8(*rebuilt);
}

std::string path_display_text(const std::filesystem::path& path) {
  const auto& name = path.native();
  // A one-byte native character means a byte-string path, which is decoded as lossy UTF-8.
  // Otherwise the path is UTF-16 and is decoded by hand below.
  if constexpr (sizeof(name[0]) == 1) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  } else {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char32_t unit = static_cast<char16_t>(name[i]);
      // A high surrogate followed by a low one forms a single code point. For example, D83D DE00
      // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size()) {
        const char32_t low = static_cast<char16_t>(name[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      // A surrogate without its partner becomes U+FFFD, so the output is always valid UTF-8.
      append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
  }
}

// Every component of `root` must match the next component of `path` in order, with empty and "."
// components skipped on both sides. The comparison is exact and case-sensitive, and ".." is not
// resolved. An empty root therefore gives true.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto skip = [](const std::filesystem::path& c) { return c.empty() || c == "."; };
  auto p = path.begin();
  for (const std::filesystem::path& r : root) {
    if (skip(r)) continue;
    while (p != path.end() && skip(*p)) ++p;
    if (p == path.end() || p->native() != r.native()) return false;
    ++p;
  }
  return true;
}

}  // namespace tvcore
