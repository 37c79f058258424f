// Strict reading of JSON records on the simdjson DOM. Every record the launcher reads follows
// the same rules, kept here once:
//
//  - a record is an object (keys matched exactly, unknown keys skipped with their value, a key
//    given twice an error even when the first value was null, the first missing required key in
//    field order named in the error) or an array of its values in field order, by default of
//    exactly as many elements as the record has fields;
//  - unsigned integers are JSON integers without fraction or exponent, not negative, within the
//    range of their width;
//  - an enumeration value is its name, or an object whose only key is that name and whose value
//    is null;
//  - a document is one JSON value followed by nothing but JSON white space.
//
// A record reader is a `read_value` overload in the record's namespace, found by argument
// dependent lookup, that lists the record's fields:
//
//   json::Status read_value(json::Value v, Point& p) {
//     return json::read_record(v, {json::required("x", p.x), json::nullable("label", p.label)});
//   }
//
// An absent field, and a null one where null is allowed, leaves its target as the caller set it,
// so defaults are whatever the record's members are initialised with.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvcore::json {

using Value = simdjson::dom::element;

// A reading failure: what went wrong and where in the document ("files[2].sha256").
struct Error {
  std::string what;
  std::string where;
  // "what at where", or "what" at the top level.
  std::string text() const;
};

using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string what) {
  return std::unexpected(Error{std::move(what), {}});
}

// The error with `step` (a key, "[3]", ...) put in front of its location.
Error nested(std::string_view step, Error inner);

// Plain values.
[[nodiscard]] Status read_value(Value v, std::uint32_t& out);
[[nodiscard]] Status read_value(Value v, std::uint64_t& out);
[[nodiscard]] Status read_value(Value v, bool& out);
[[nodiscard]] Status read_value(Value v, std::string& out);
template <class T>
[[nodiscard]] Status read_value(Value v, std::vector<T>& out);
// The value read as a T; whether null counts as none is the field's business (see `nullable`).
template <class T>
[[nodiscard]] Status read_value(Value v, std::optional<T>& out);

// ---- records ----

enum class Presence {
  Required,  // must be there, never null
  Optional,  // may be absent, never null
  Nullable,  // may be absent or null
};

// One field of a record: its key and how to read its value into its target.
struct Field {
  std::string_view key;
  Presence presence;
  void* out;
  Status (*read)(Value, void*);
};

// How many elements the array form of a record may have.
enum class ArrayLength {
  Exact,       // exactly one per field
  MayBeShort,  // at most one per field; fields past the end count as absent
};

// `name`, when given, is how the errors for a value of the wrong type or an array of the wrong
// length name the record ("expected struct Point, found a string", "expected struct Point with 2
// elements, found 3"); without it they speak of an object or an array.
[[nodiscard]] Status read_record(Value v, std::span<const Field> fields, ArrayLength length = ArrayLength::Exact,
                                 std::string_view name = {});
[[nodiscard]] inline Status read_record(Value v, std::initializer_list<Field> fields,
                                        ArrayLength length = ArrayLength::Exact, std::string_view name = {}) {
  return read_record(v, std::span<const Field>(fields.begin(), fields.size()), length, name);
}

namespace detail {
template <class T>
[[nodiscard]] Status read_through_overload(Value v, void* out) {
  return read_value(v, *static_cast<T*>(out));
}
template <auto Read, class T>
[[nodiscard]] Status read_through(Value v, void* out) {
  return Read(v, *static_cast<T*>(out));
}
}  // namespace detail

// Fields read by the `read_value` overload of their type...
template <class T>
Field required(std::string_view key, T& out) {
  return {key, Presence::Required, &out, &detail::read_through_overload<T>};
}
template <class T>
Field optional(std::string_view key, T& out) {
  return {key, Presence::Optional, &out, &detail::read_through_overload<T>};
}
template <class T>
Field nullable(std::string_view key, T& out) {
  return {key, Presence::Nullable, &out, &detail::read_through_overload<T>};
}
// ...or by a reader of the caller's choice: json::required<read_index_files>("files", index.files).
template <auto Read, class T>
Field required(std::string_view key, T& out) {
  return {key, Presence::Required, &out, &detail::read_through<Read, T>};
}
template <auto Read, class T>
Field optional(std::string_view key, T& out) {
  return {key, Presence::Optional, &out, &detail::read_through<Read, T>};
}
template <auto Read, class T>
Field nullable(std::string_view key, T& out) {
  return {key, Presence::Nullable, &out, &detail::read_through<Read, T>};
}

// ---- enumerations ----

// The position in `names` of the name that `v` gives, or an error naming the value found and the
// expected names.
[[nodiscard]] std::expected<std::size_t, Error> read_enum_index(Value v, std::span<const std::string_view> names);

template <class E>
[[nodiscard]] Status read_enum(Value v, E& out, std::initializer_list<std::pair<std::string_view, E>> names) {
  std::vector<std::string_view> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(n.first);
  auto index = read_enum_index(v, keys);
  if (!index) return std::unexpected(std::move(index.error()));
  out = (names.begin() + *index)->second;
  return {};
}

// ---- maps ----

// What a key that occurs twice in a map means.
enum class RepeatedKey {
  Error,
  LaterWins,
};

// An object of string keys to values read by their `read_value`; the keys end up in byte order.
template <class T>
[[nodiscard]] Status read_map(Value v, std::map<std::string, T>& out, RepeatedKey repeated);

// ---- documents ----

// Whether the bytes of a document are followed in memory by simdjson::SIMDJSON_PADDING more
// readable bytes (a simdjson::padded_string), which lets the parser read them where they are
// instead of copying them first.
enum class Padding { Absent, Present };

// Parses `bytes` as one JSON document into `parser`; `root` then refers into the parser. A
// complete value followed by anything but white space fails with "trailing characters".
[[nodiscard]] Status parse_document(simdjson::dom::parser& parser, std::string_view bytes, Value& root,
                                    Padding padding = Padding::Absent);

// Parses `bytes` and reads the whole document as a T; the error is the plain message text.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_document(std::string_view bytes, Padding padding = Padding::Absent) {
  simdjson::dom::parser parser;
  Value root;
  if (auto parsed = parse_document(parser, bytes, root, padding); !parsed)
    return std::unexpected(parsed.error().text());
  T out{};
  if (auto read = read_value(root, out); !read) return std::unexpected(read.error().text());
  return out;
}

// ---- template definitions ----

namespace detail {
[[nodiscard]] std::unexpected<Error> type_error(std::string_view expected, Value found);
}

template <class T>
[[nodiscard]] Status read_value(Value v, std::vector<T>& out) {
  simdjson::dom::array array;
  if (v.get_array().get(array)) return detail::type_error("an array", v);
  out.clear();
  // size() is exact below its saturation point, where it is only a hint.
  out.reserve(std::min<std::size_t>(array.size(), 0xFFFFFF));
  std::size_t i = 0;
  for (Value element : array) {
    T item{};
    if (auto read = read_value(element, item); !read)
      return std::unexpected(nested("[" + std::to_string(i) + "]", std::move(read.error())));
    out.push_back(std::move(item));
    ++i;
  }
  return {};
}

template <class T>
[[nodiscard]] Status read_value(Value v, std::optional<T>& out) {
  T value{};
  if (auto read = read_value(v, value); !read) return read;
  out = std::move(value);
  return {};
}

template <class T>
[[nodiscard]] Status read_map(Value v, std::map<std::string, T>& out, RepeatedKey repeated) {
  simdjson::dom::object object;
  if (v.get_object().get(object)) return detail::type_error("an object", v);
  out.clear();
  for (simdjson::dom::key_value_pair member : object) {
    std::string key(member.key);
    if (repeated == RepeatedKey::Error && out.contains(key)) return fail("duplicate key \"" + key + "\"");
    T value{};
    if (auto read = read_value(member.value, value); !read)
      return std::unexpected(nested("[\"" + key + "\"]", std::move(read.error())));
    // Keys usually arrive in order (the launcher writes its maps sorted): the hint makes each
    // insertion constant time then.
    out.insert_or_assign(out.end(), std::move(key), std::move(value));
  }
  return {};
}

}  // namespace tvcore::json
