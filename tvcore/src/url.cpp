// URL parsing by the WHATWG URL Standard's state machine, serialisation with component offsets,
// query replacement, and the joining of a document path to the content server's base URL.
#include "tvcore/url.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "scratch_pool.hpp"
#include "tvcore/unicode.hpp"
#include "url_internal.hpp"

namespace tvcore {

using namespace url_detail;

namespace {

// The at() helper returns this past either end, so every state sees one end-of-input step after
// the last byte.
constexpr int kEof = -1;
constexpr int kNoPort = -1;

struct SpecialScheme {
  std::string_view name;
  int default_port;
};
// Parts::special holds an index into this table, and the Port state reads default_port through
// that index.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", kNoPort}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};
// Must stay the position of "file" in kSpecialSchemes.
constexpr int kFileScheme = 1;

int special_index(std::string_view scheme) {
  for (int i = 0; i < static_cast<int>(std::size(kSpecialSchemes)); ++i)
    if (kSpecialSchemes[i].name == scheme) return i;
  return -1;
}

// Lowercases only s, so the literal must already be lowercase; "%2E" then matches "%2e".
bool equals_lower(std::string_view s, std::string_view lower_literal) {
  if (s.size() != lower_literal.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower_literal[i]) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

// Case 4 matches mixed forms such as ".%2E" or "%2e."; any other length is never a double dot.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return equals_lower(s, ".%2e") || equals_lower(s, "%2e.");
    case 6: return equals_lower(s, "%2e%2e");
    default: return false;
  }
}

// Accepts "C|" as well as "C:"; the Path state rewrites the "|" to ":" in the first segment of a
// file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// The two bytes count only when the input ends there or continues with "/", "\\", "?" or "#", so
// "C:x" is not a drive letter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// A serialised list path whose first segment is a drive letter such as "C:".
bool first_segment_is_normalized_drive_letter(std::string_view path) {
  // Works on the serialised form, where the segment follows a leading "/": "/C:" and "/C:/x"
  // match, "/C:x" does not.
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(static_cast<unsigned char>(path[1])) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// Rejects overlong forms (C0, C1, E0 followed by less than A0, F0 followed by less than 90),
// surrogates (ED followed by more than 9F), and code points above U+10FFFF (F4 followed by more
// than 8F, or F5 and up).
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Rejects a lead byte whose continuation bytes run past the end.
    if (end - p <= extra) return false;
    // Only the second byte has a narrowed range; bytes after it need just the 10xxxxxx form.
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

// Bytes that end a plain run in a state: runs of other bytes that need no encoding are copied
// in one piece, which is most of any real URL. A backslash always stops a run; the state
// decides whether it is a delimiter.
enum StopSet : std::uint8_t { kStopAuthority = 1, kStopHost = 2, kStopPath = 4, kStopQuery = 8, kStopOpaque = 16 };

// Each byte's bits say which states' runs it ends. Space is in the opaque set so that the
// OpaquePath state can look at what follows a space.
struct StopTable {
  std::uint8_t bits[256] = {};
};

constexpr StopTable make_stop_table() {
  StopTable t;
  auto add = [&t](std::uint8_t set, std::string_view chars) {
    for (char c : chars) t.bits[static_cast<unsigned char>(c)] |= set;
  };
  add(kStopAuthority, "@/?#\\");
  add(kStopHost, ":/?#\\[]");
  add(kStopPath, "/?#\\");
  add(kStopQuery, "#");
  add(kStopOpaque, "?# ");
  return t;
}

// Built at compile time, once.
constexpr StopTable kStopTable = make_stop_table();

// The end of the run starting at `from` of bytes outside `stop` that `encode` leaves alone.
std::ptrdiff_t plain_run_end(std::string_view in, std::ptrdiff_t from, std::uint8_t stop, std::uint8_t encode) {
  // When encode is 0, only bytes in the stop set end the run.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  while (from < n) {
    const auto c = static_cast<unsigned char>(in[static_cast<std::size_t>(from)]);
    if ((kStopTable.bits[c] & stop) || (kEncodeTable.bits[c] & encode)) break;
    ++from;
  }
  return from;
}

// Only ports reach this, and after parsing they are at most 65535, five digits, so twelve chars
// are enough.
void append_number(std::string& out, unsigned value) {
  char digits[12];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

// One state for each step of the WHATWG basic URL parser; no state-override entry points exist
// here.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The components while parsing. A list path is kept serialised ("/a/b"), so that removing its
// last segment is cutting at the last "/". The strings are reused from parse to parse.
struct Parts {
  // Buffers that grew past this are released on reset.
  static constexpr std::size_t kKeptCapacity = 64 * 1024;
  // buffer gathers the scheme, authority, host or path segment before it is committed. input holds
  // the cleaned text when clean_input has to rewrite it.
  std::string scheme, username, password, host, path, query, fragment, buffer, input;
  // kNoPort both when no port is given and when the port equals the scheme's default.
  int port = kNoPort;
  int special = -1;
  bool has_host = false, opaque = false, has_query = false, has_fragment = false;

  void reset() {
    for (std::string* s : {&scheme, &username, &password, &host, &path, &query, &fragment, &buffer, &input}) {
      s->clear();
      // One huge URL should not pin its buffers to the thread for good.
      if (s->capacity() > kKeptCapacity) s->shrink_to_fit();
    }
    port = kNoPort;
    special = -1;
    has_host = opaque = has_query = has_fragment = false;
  }
  bool is_special() const { return special >= 0; }
  bool is_file() const { return special == kFileScheme; }
  void set_scheme(std::string_view s) {
    scheme.assign(s);
    special = special_index(s);
  }
  // Keeps the "/C:" of a file URL. Otherwise it cuts at the last "/": "/a/b" becomes "/a", "/a"
  // becomes "", and "" stays "".
  void shorten_path() {
    if (is_file() && path.size() == 3 && first_segment_is_normalized_drive_letter(path)) return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
};

// The components of a base URL, read from its serialisation.
struct Base {
  // Views into the base Url's href_, valid only while that Url lives, which covers one parse call.
  std::string_view scheme, username, password, host, path;
  std::optional<std::string_view> query;
  int port = kNoPort;
  bool has_host = false, opaque = false;
};

// Removes the C0 controls and spaces at both ends and every tab and line break; replaces
// invalid UTF-8 so that the result always serialises to valid UTF-8.
std::string_view clean_input(std::string_view raw, std::string& scratch) {
  // Strips C0 controls and spaces (bytes up to 0x20) from both ends only.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string_view in = raw.substr(b, e - b);
  // One pass, eight bytes at a time, finds whether any non-ASCII byte or any byte that may be a
  // control is present at all (the control test may report a false hit, never a miss).
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  // For a control byte such as 0x09, 0x09 - 0x20 wraps to 0xE9, whose high bit survives the & ~w
  // because 0x09 has it clear. A borrow can mark a neighbouring byte too, which gives only a false
  // hit.
  std::uint64_t high = 0, control = 0;
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    high |= w;
    control |= (w - kOnes * 0x20) & ~w;
  }
  for (; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    high |= c;
    control |= c < 0x20 ? 0x80u : 0u;
  }
  // The full UTF-8 check runs only when some byte has its high bit set.
  if ((high & kHigh) && !is_valid_utf8(in)) {
    scratch = utf8_lossy(in);
    in = scratch;
  }
  // Tabs and line breaks are removed anywhere in the input, not only at the ends.
  if ((control & kHigh) && in.find_first_of("\t\n\r") != std::string_view::npos) {
    // If scratch already holds the lossy copy, the erase works on it in place; otherwise the text
    // is copied in first. The view returned may point into scratch, that is into Parts::input.
    if (in.data() != scratch.data()) scratch.assign(in);
    std::erase_if(scratch, [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; });
    in = scratch;
  }
  return in;
}

}  // namespace

// Builds a Url by writing its href_ and off_ directly; read_base reads them back for a base URL.
class UrlParser {
 public:
  static std::expected<Url, std::string> parse(std::string_view raw, const Url* base_url);

 private:
  static Base read_base(const Url& url);
  static Url serialize(const Parts& u);
};

// Recovers the components from the base's serialisation through the offset accessors.
Base UrlParser::read_base(const Url& url) {
  Base b;
  b.scheme = url.scheme();
  b.username = url.username();
  b.password = url.password();
  b.host = url.hostname();
  b.path = url.pathname();
  b.query = url.query();
  b.has_host = url.off_.has_host;
  b.opaque = url.off_.opaque_path;
  // An absent or default port has no digits here, so b.port stays kNoPort.
  const std::string_view digits = url.port();
  if (!digits.empty()) {
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    b.port = static_cast<int>(value);
  }
  return b;
}

std::expected<Url, std::string> UrlParser::parse(std::string_view raw, const Url* base_url) {
  // The Parts come from a pool and may still hold the last parse's data; reset() clears it before
  // anything is read.
  const auto parts = scratch_pool<Parts>().take();
  Parts& u = *parts;
  u.reset();
  Base base_storage;
  const Base* base = nullptr;
  if (base_url != nullptr) {
    base_storage = read_base(*base_url);
    base = &base_storage;
  }

  const std::string_view in = clean_input(raw, u.input);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto failure = [](const char* why) { return std::unexpected<std::string>(why); };
  auto copy_authority = [&](const Base& b) {
    u.username.assign(b.username);
    u.password.assign(b.password);
    u.host.assign(b.host);
    u.has_host = b.has_host;
    u.port = b.port;
  };
  auto copy_query = [&](const Base& b) {
    u.has_query = b.query.has_value();
    u.query.assign(b.query.value_or(std::string_view{}));
  };
  // Appends the plain run that follows the byte at `p` to `out` and moves `p` to its last byte.
  auto take_run = [&](std::string& out, std::ptrdiff_t& p, std::uint8_t stop, std::uint8_t encode) {
    const std::ptrdiff_t end = plain_run_end(in, p + 1, stop, encode);
    out.append(in.substr(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(end - p - 1)));
    p = end - 1;
  };
  auto start_query = [&] {
    u.has_query = true;
    u.query.clear();
  };

  State state = State::SchemeStart;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  unsigned port_value = 0;
  bool port_digits = false;
  const char* host_error = "invalid host";

  // Runs one extra step with p == n, so the states see kEof. A "--p" in a state feeds the same
  // byte again to the next state.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          u.buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // No letter at the start, so the same byte is read again in NoScheme.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          u.buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          u.set_scheme(u.buffer);
          u.buffer.clear();
          if (u.is_file()) {
            state = State::File;
          } else if (u.is_special() && base != nullptr && base->scheme == u.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (u.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // For example "mailto:x": the rest up to "?" or "#" is one opaque path.
            u.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative URL.
          u.buffer.clear();
          state = State::NoScheme;
          // Setting p to -1 makes the next step start at byte 0 of the cleaned input. So "a/b"
          // with a base restarts as a relative reference once the "/" turns out not to belong to a
          // scheme.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return failure("relative URL without a base");
        // Against an opaque base only a fragment-only reference such as "#x" is allowed.
        if (base->opaque && c != '#') return failure("relative URL against a base without a hierarchical path");
        if (base->opaque) {
          u.set_scheme(base->scheme);
          u.path.assign(base->path);
          u.opaque = true;
          copy_query(*base);
          u.has_fragment = true;
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        u.set_scheme(base->scheme);
        if (c == '/' || (u.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(*base);
          u.path.assign(base->path);
          copy_query(*base);
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            u.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            u.has_query = false;
            u.query.clear();
            u.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (u.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // Example: "a:b@c@d". The first "@" gives username "a" and password "b". The second
        // appends "%40" and then "c" to the password, giving "b%40c", and "d" becomes the host.
        if (c == '@') {
          // Every "@" but the last belongs to the credentials.
          if (at_sign_seen) (password_token_seen ? u.password : u.username).append("%40");
          at_sign_seen = true;
          for (char ch : u.buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded_byte(password_token_seen ? u.password : u.username, static_cast<unsigned char>(ch),
                                kUserinfoSet);
          }
          u.buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.is_special() && c == '\\')) {
          if (at_sign_seen && u.buffer.empty()) return failure("credentials without a host");
          // Rewinds to the first byte after the last "@", or to the start of the authority, so
          // that the Host state parses those bytes again, followed by the delimiter.
          p -= static_cast<std::ptrdiff_t>(u.buffer.size()) + 1;
          u.buffer.clear();
          state = State::Host;
        } else {
          u.buffer.push_back(static_cast<char>(c));
          take_run(u.buffer, p, kStopAuthority, 0);
        }
        break;

      case State::Host:
        // Colons inside "[...]" belong to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (u.buffer.empty()) return failure("missing host");
          if (!parse_host(u.buffer, u.is_special(), u.host, host_error)) return failure(host_error);
          u.has_host = true;
          u.buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.is_special() && c == '\\')) {
          --p;
          if (u.is_special() && u.buffer.empty()) return failure("missing host");
          if (!parse_host(u.buffer, u.is_special(), u.host, host_error)) return failure(host_error);
          u.has_host = true;
          u.buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          u.buffer.push_back(static_cast<char>(c));
          take_run(u.buffer, p, kStopHost, 0);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          // The clamp keeps long digit strings from overflowing; any clamped value is above 65535
          // and is refused.
          port_value = std::min(port_value * 10 + static_cast<unsigned>(c - '0'), 100000u);
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.is_special() && c == '\\')) {
          if (port_digits) {
            if (port_value > 65535) return failure("port out of range");
            const int default_port = u.is_special() ? kSpecialSchemes[u.special].default_port : kNoPort;
            u.port = static_cast<int>(port_value) == default_port ? kNoPort : static_cast<int>(port_value);
          }
          state = State::PathStart;
          --p;
        } else {
          return failure("invalid port");
        }
        break;

      case State::File:
        // A file URL always has a host, empty unless FileHost finds one.
        u.set_scheme("file");
        u.host.clear();
        u.has_host = true;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          u.host.assign(base->host);
          u.has_host = base->has_host;
          u.path.assign(base->path);
          copy_query(*base);
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            u.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            u.has_query = false;
            u.query.clear();
            // A drive-letter start discards the base path: "C:/x" against any file base becomes
            // "/C:/x".
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) u.shorten_path();
            else u.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            u.host.assign(base->host);
            u.has_host = base->has_host;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                first_segment_is_normalized_drive_letter(base->path))
              u.path.append(base->path.substr(0, 3));
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The buffer is kept and Path commits it as the first segment; the host stays empty, as
          // File set it.
          if (is_windows_drive_letter(u.buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else if (u.buffer.empty()) {
            u.host.clear();
            u.has_host = true;
            state = State::PathStart;
          } else {
            if (!parse_host(u.buffer, true, u.host, host_error)) return failure(host_error);
            // "localhost" is stored as the empty host.
            if (u.host == "localhost") u.host.clear();
            u.has_host = true;
            u.buffer.clear();
            state = State::PathStart;
          }
        } else {
          u.buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // A special path always starts with a slash. The leading "/" or "\\" is consumed; any
        // other byte is read again in Path.
        if (u.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          u.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        // A segment is committed at each delimiter. Example: "/a/./b/../c" gives "/a", skips ".",
        // gives "/a/b", shortens back to "/a" at "..", then ends with "/a/c".
        if (c == kEof || c == '/' || (u.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (u.is_special() && c == '\\');
          if (is_double_dot(u.buffer)) {
            u.shorten_path();
            // A final ".." or "." keeps the trailing slash: "/a/b/.." becomes "/a/".
            if (!slash) u.path.push_back('/');
          } else if (is_single_dot(u.buffer)) {
            if (!slash) u.path.push_back('/');
          } else {
            if (u.is_file() && u.path.empty() && is_windows_drive_letter(u.buffer)) u.buffer[1] = ':';
            u.path.push_back('/');
            u.path.append(u.buffer);
          }
          u.buffer.clear();
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            u.has_fragment = true;
            state = State::Fragment;
          }
        } else {
          // The current byte is encoded on its own because take_run starts after it. In a
          // non-special URL a backslash stops the run and comes back here as an ordinary byte.
          append_encoded_byte(u.buffer, static_cast<unsigned char>(c), kPathSet);
          take_run(u.buffer, p, kStopPath, kPathSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          u.has_fragment = true;
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that the path never ends
          // in a space that a later parse would strip.
          const int next = at(p + 1);
          u.path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          // An opaque path encodes only by the C0 control set.
          append_encoded_byte(u.path, static_cast<unsigned char>(c), kC0Set);
          take_run(u.path, p, kStopOpaque, kC0Set);
        }
        break;

      case State::Query:
        if (c == '#') {
          u.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          // The encode set depends on whether the scheme is special.
          const std::uint8_t set = u.is_special() ? kSpecialQuerySet : kQuerySet;
          append_encoded_byte(u.query, static_cast<unsigned char>(c), set);
          take_run(u.query, p, kStopQuery, set);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          append_encoded_byte(u.fragment, static_cast<unsigned char>(c), kFragmentSet);
          // Nothing ends a fragment, so only bytes to encode break the run.
          take_run(u.fragment, p, 0, kFragmentSet);
        }
        break;
    }
    // Exits after the kEof step has been handled. A state that did "--p" at kEof loops once more.
    if (p >= n) break;
  }
  return serialize(u);
}

// The accessors slice href_ by these offsets. Components that are absent get begin == end, so
// their views are empty. query_begin and fragment_begin point at the "?" and "#" and are set only
// when present; query() and hash() treat npos as absent.
Url UrlParser::serialize(const Parts& u) {
  Url url;
  std::string& h = url.href_;
  Url::Offsets& o = url.off_;
  h.reserve(u.scheme.size() + u.username.size() + u.password.size() + u.host.size() + u.path.size() + u.query.size() +
            u.fragment.size() + 16);
  h.append(u.scheme);
  o.scheme_end = h.size();
  h.push_back(':');
  o.has_host = u.has_host;
  o.opaque_path = u.opaque;
  if (u.has_host) {
    h.append("//");
    o.username_begin = h.size();
    h.append(u.username);
    o.username_end = h.size();
    if (!u.password.empty()) {
      h.push_back(':');
      o.password_begin = h.size();
      h.append(u.password);
    } else {
      o.password_begin = h.size();
    }
    o.password_end = h.size();
    if (!u.username.empty() || !u.password.empty()) h.push_back('@');
    o.host_begin = h.size();
    h.append(u.host);
    o.host_end = h.size();
    if (u.port != kNoPort) {
      h.push_back(':');
      o.port_begin = h.size();
      append_number(h, static_cast<unsigned>(u.port));
    } else {
      o.port_begin = h.size();
    }
    o.port_end = h.size();
  } else {
    o.username_begin = o.username_end = o.password_begin = o.password_end = h.size();
    o.host_begin = o.host_end = o.port_begin = o.port_end = h.size();
    // Without "/." a path that starts with an empty segment would read back as a host.
    if (!u.opaque && u.path.starts_with("//")) h.append("/.");
  }
  o.path_begin = h.size();
  h.append(u.path);
  o.path_end = h.size();
  if (u.has_query) {
    o.query_begin = h.size();
    h.push_back('?');
    h.append(u.query);
  }
  if (u.has_fragment) {
    o.fragment_begin = h.size();
    h.push_back('#');
    h.append(u.fragment);
  }
  return url;
}

std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, off_.scheme_end); }

// The scheme with its ":", such as "https:".
std::string_view Url::protocol() const { return std::string_view(href_).substr(0, off_.scheme_end + 1); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(off_.username_begin, off_.username_end - off_.username_begin);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(off_.password_begin, off_.password_end - off_.password_begin);
}

std::string_view Url::host() const {
  // Includes the port, from the host's start to the port's end, for example "h:8080".
  return std::string_view(href_).substr(off_.host_begin, off_.port_end - off_.host_begin);
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(off_.host_begin, off_.host_end - off_.host_begin);
}

std::string_view Url::port() const {
  return std::string_view(href_).substr(off_.port_begin, off_.port_end - off_.port_begin);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(off_.path_begin, off_.path_end - off_.path_begin);
}

std::optional<std::string_view> Url::query() const {
  if (off_.query_begin == std::string::npos) return std::nullopt;
  const std::size_t end = off_.fragment_begin != std::string::npos ? off_.fragment_begin : href_.size();
  return std::string_view(href_).substr(off_.query_begin + 1, end - off_.query_begin - 1);
}

std::string_view Url::search() const {
  const auto q = query();
  // A bare "?" gives "" here, while query() gives an empty string.
  if (!q || q->empty()) return {};
  return std::string_view(href_).substr(off_.query_begin, q->size() + 1);
}

std::string_view Url::hash() const {
  // Likewise a bare "#" gives "".
  if (off_.fragment_begin == std::string::npos || off_.fragment_begin + 1 == href_.size()) return {};
  return std::string_view(href_).substr(off_.fragment_begin);
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the URL it wraps, when that one is http(s).
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  const int special = special_index(s);
  // Non-special schemes and file URLs have an opaque origin, serialised as "null".
  if (special < 0 || special == kFileScheme) return "null";
  std::string out;
  out.reserve(off_.port_end + 1);
  out.append(protocol());
  out.append("//");
  out.append(host());
  return out;
}

// Replaces the text in [begin, end) with the encoded query, or removes it when given nullopt. When
// there was no query, begin == end and the query is inserted just before the "#".
void Url::set_query(std::optional<std::string_view> query) {
  const std::size_t end = off_.fragment_begin != std::string::npos ? off_.fragment_begin : href_.size();
  const std::size_t begin = off_.query_begin != std::string::npos ? off_.query_begin : end;
  std::string encoded;
  if (query) {
    std::string lossy;
    std::string_view text = *query;
    // Invalid UTF-8 becomes U+FFFD first, as clean_input does during parsing.
    if (!is_valid_utf8(text)) {
      lossy = utf8_lossy(text);
      text = lossy;
    }
    const int special = special_index(scheme());
    const std::uint8_t set = special >= 0 ? kSpecialQuerySet : kQuerySet;
    encoded.reserve(text.size() + 1);
    encoded.push_back('?');
    // Tabs and line breaks are dropped as the parser drops them; "#" is encoded, not a fragment.
    for (char ch : text)
      if (ch != '\t' && ch != '\n' && ch != '\r') append_encoded_byte(encoded, static_cast<unsigned char>(ch), set);
  }
  href_.replace(begin, end - begin, encoded);
  off_.query_begin = query ? begin : std::string::npos;
  if (off_.fragment_begin != std::string::npos) off_.fragment_begin = begin + encoded.size();
}

Result<Url> url_join(std::string_view base, std::string_view path) {
  std::string_view trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string text;
  text.reserve(trimmed.size() + 1 + path.size());
  text.append(trimmed);
  text.push_back('/');
  text.append(path);
  auto url = Url::parse(text);
  if (!url) return fail(EngineError::other("bad base url " + std::string(base) + ": " + url.error()));
  // Only http and https are accepted as results.
  if (url->scheme() != "http" && url->scheme() != "https")
    return fail(EngineError::other("unsupported url scheme in " + std::string(base)));
  return std::move(*url);
}

}  // namespace tvcore
