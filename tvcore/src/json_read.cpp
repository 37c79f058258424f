// Strict JSON record reading: documents, plain values, records, enumerations.
#include "tvcore/json_read.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tvcore::json {

std::string Error::text() const { return where.empty() ? what : what + " at " + where; }

Error nested(std::string_view step, Error inner) {
  std::string where(step);
  if (!inner.where.empty()) {
    if (inner.where.front() != '[') where += '.';
    where += inner.where;
  }
  inner.where = std::move(where);
  return inner;
}

namespace {

// What stands in for an integer wider than 64 bits, which the parser cannot hold: a number that
// no document of ours writes, so that a known field that meets it can say what it was.
constexpr std::string_view kWideInteger = "-4.9406564584124654e-324";

bool is_wide_integer_stand_in(Value v) {
  double d = 0;
  return !v.get_double().get(d) && d == -4.9406564584124654e-324;
}

}  // namespace

namespace detail {

static std::string_view type_name(Value v) {
  switch (v.type()) {
    case simdjson::dom::element_type::ARRAY: return "an array";
    case simdjson::dom::element_type::OBJECT: return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64: return "an integer";
    case simdjson::dom::element_type::DOUBLE:
      return is_wide_integer_stand_in(v) ? "an integer wider than 64 bits" : "a number with fraction or exponent";
    case simdjson::dom::element_type::STRING: return "a string";
    case simdjson::dom::element_type::BOOL: return "a boolean";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "a value";
}

std::unexpected<Error> type_error(std::string_view expected, Value found) {
  return fail("expected " + std::string(expected) + ", found " + std::string(type_name(found)));
}

}  // namespace detail

namespace {

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first value of `bytes` ends, judged by brackets and strings alone; none when the
// text ends inside it. Whether that prefix really is JSON is for the parser to say.
std::optional<std::size_t> first_value_end(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && is_json_space(bytes[i])) ++i;
  if (i == bytes.size()) return std::nullopt;
  const auto skip_string = [&](std::size_t at) -> std::optional<std::size_t> {  // at: the opening quote
    for (std::size_t j = at + 1; j < bytes.size(); ++j) {
      if (bytes[j] == '\\') ++j;
      else if (bytes[j] == '"') return j + 1;
    }
    return std::nullopt;
  };
  const char first = bytes[i];
  if (first == '"') return skip_string(i);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (i < bytes.size()) {
      const char c = bytes[i];
      if (c == '"') {
        auto end = skip_string(i);
        if (!end) return std::nullopt;
        i = *end;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::nullopt;
  }
  constexpr std::string_view kDelimiters = ",:[]{}\"";
  while (i < bytes.size() && !is_json_space(bytes[i]) && kDelimiters.find(bytes[i]) == std::string_view::npos) ++i;
  return i;
}

// Whether the digits (after an optional minus) fit the parser's 64-bit integers.
bool fits_64_bits(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Whether the token is an integer as the JSON grammar writes one: an optional minus, then "0"
// or digits that do not begin with 0.
bool is_json_integer(std::string_view token) {
  const std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         (digits.size() == 1 || digits.front() != '0');
}

// The text with every integer too wide for 64 bits (outside strings) replaced by the stand-in;
// none when there is no such integer. Numbers with a fraction or an exponent stay as they are,
// and so does a token that is no JSON number at all, which the parser then refuses as it would
// a narrow one.
std::optional<std::string> with_wide_integers_replaced(std::string_view bytes) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '"') {
      for (++i; i < bytes.size() && bytes[i] != '"'; ++i)
        if (bytes[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < bytes.size() && std::string_view("0123456789+-.eE").find(bytes[end]) != std::string_view::npos) ++end;
    const std::string_view token = bytes.substr(i, end - i);
    if (is_json_integer(token) && !fits_64_bits(token)) {
      out.append(bytes.substr(copied, i - copied));
      out.append(kWideInteger);
      copied = end;
      replaced = true;
    }
    i = end;
  }
  if (!replaced) return std::nullopt;
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace

Status parse_document(simdjson::dom::parser& parser, std::string_view bytes, Value& root, Padding padding) {
  // The DOM parser refuses anything but white space after the root value, but reports it only as
  // an improper structure; a failed parse is looked at again to name that case.
  auto error = parser.parse(bytes.data(), bytes.size(), padding == Padding::Absent).get(root);
  if (!error) return {};
  // It also refuses a whole document for one integer wider than 64 bits, which may well sit
  // under a key that the reader skips; such integers are parsed as a stand-in that every
  // numeric field refuses. The parser copies what it keeps, so the text may go afterwards.
  if (error == simdjson::NUMBER_ERROR) {
    if (const auto narrowed = with_wide_integers_replaced(bytes);
        narrowed && !parser.parse(narrowed->data(), narrowed->size()).get(root))
      return {};
  }
  if (auto end = first_value_end(bytes)) {
    const std::string_view rest = bytes.substr(*end);
    const auto junk = std::find_if_not(rest.begin(), rest.end(), is_json_space);
    simdjson::dom::parser probe;
    if (junk != rest.end() && !probe.parse(bytes.data(), *end).error())
      return fail("invalid JSON: trailing characters at byte " + std::to_string(*end + (junk - rest.begin())));
  }
  return fail("invalid JSON: " + std::string(simdjson::error_message(error)));
}

// simdjson keeps integers below 2^63 as signed and larger ones as unsigned; a fraction or an
// exponent makes a double even when the value is whole ("1.0", "1e2"), which is refused here.
// "-0" reaches us as the signed integer 0 and is taken as 0.
Status read_value(Value v, std::uint64_t& out) {
  switch (v.type()) {
    case simdjson::dom::element_type::UINT64: out = v.get_uint64().value_unsafe(); return {};
    case simdjson::dom::element_type::INT64: {
      const std::int64_t n = v.get_int64().value_unsafe();
      if (n < 0) return fail("expected a non-negative integer, found " + std::to_string(n));
      out = static_cast<std::uint64_t>(n);
      return {};
    }
    default: return detail::type_error("a non-negative integer", v);
  }
}

Status read_value(Value v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (auto read = read_value(v, wide); !read) return read;
  if (wide > std::numeric_limits<std::uint32_t>::max())
    return fail("integer " + std::to_string(wide) + " is out of range for 32 bits");
  out = static_cast<std::uint32_t>(wide);
  return {};
}

Status read_value(Value v, bool& out) {
  if (v.get_bool().get(out)) return detail::type_error("a boolean", v);
  return {};
}

Status read_value(Value v, std::string& out) {
  std::string_view text;
  if (v.get_string().get(text)) return detail::type_error("a string", v);
  out.assign(text);
  return {};
}

static Status read_field(const Field& field, Value v) {
  if (field.presence == Presence::Nullable && v.is_null()) return {};
  if (auto read = field.read(v, field.out); !read) return std::unexpected(nested(field.key, std::move(read.error())));
  return {};
}

static std::unexpected<Error> missing(const Field& field) {
  return fail("missing field \"" + std::string(field.key) + "\"");
}

static Status read_record_object(simdjson::dom::object object, std::span<const Field> fields) {
  // A manifest holds a record per file: the fields seen are kept in bits rather than in a
  // vector of their own per record.
  constexpr std::size_t kBits = 64;
  std::uint64_t seen_bits = 0;
  std::vector<bool> seen_more(fields.size() > kBits ? fields.size() : 0, false);
  const auto seen = [&](std::size_t i) {
    return i < kBits ? (seen_bits >> i & 1) != 0 : static_cast<bool>(seen_more[i]);
  };
  for (simdjson::dom::key_value_pair member : object) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != member.key) ++i;
    if (i == fields.size()) continue;  // unknown key: skipped with its value
    if (seen(i)) return fail("duplicate field \"" + std::string(member.key) + "\"");
    if (i < kBits) seen_bits |= std::uint64_t{1} << i;
    else seen_more[i] = true;
    if (auto read = read_field(fields[i], member.value); !read) return read;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen(i) && fields[i].presence == Presence::Required) return missing(fields[i]);
  return {};
}

static Status read_record_array(simdjson::dom::array array, std::span<const Field> fields, ArrayLength length,
                                std::string_view name) {
  // simdjson's size() saturates for huge arrays, so count only as far as the decision needs.
  std::size_t count = 0;
  for (auto it = array.begin(); it != array.end() && count <= fields.size(); ++it) ++count;
  if (count > fields.size() || (length == ArrayLength::Exact && count < fields.size())) {
    const std::string expected = name.empty()
                                     ? "an array of " + std::to_string(fields.size()) + " elements"
                                     : std::string(name) + " with " + (length == ArrayLength::Exact ? "" : "at most ") +
                                           std::to_string(fields.size()) + " elements";
    return fail("expected " + expected + ", found " + (count > fields.size() ? "more" : std::to_string(count)));
  }
  std::size_t i = 0;
  for (Value element : array) {
    if (auto read = read_field(fields[i], element); !read) return read;
    ++i;
  }
  for (; i < fields.size(); ++i)
    if (fields[i].presence == Presence::Required) return missing(fields[i]);
  return {};
}

Status read_record(Value v, std::span<const Field> fields, ArrayLength length, std::string_view name) {
  simdjson::dom::object object;
  if (!v.get_object().get(object)) return read_record_object(object, fields);
  simdjson::dom::array array;
  if (!v.get_array().get(array)) return read_record_array(array, fields, length, name);
  return detail::type_error(name.empty() ? std::string_view("an object or an array") : name, v);
}

std::expected<std::size_t, Error> read_enum_index(Value v, std::span<const std::string_view> names) {
  std::string_view name;
  simdjson::dom::object object;
  if (!v.get_object().get(object)) {
    auto it = object.begin();
    auto second = it;
    if (it == object.end() || ++second != object.end())
      return fail("expected an object with exactly one key for an enumeration value");
    if (!it.value().is_null())
      return detail::type_error("null as the value of \"" + std::string(it.key()) + "\"", it.value());
    name = it.key();
  } else if (v.get_string().get(name)) {
    return detail::type_error("a string or an object with one key", v);
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) expected += i + 1 == names.size() ? " or " : ", ";
    expected += "\"" + std::string(names[i]) + "\"";
  }
  return fail("unknown value \"" + std::string(name) + "\", expected " + expected);
}

}  // namespace tvcore::json
