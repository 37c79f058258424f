// The strict JSON record reader and the pretty writer, on a small record of every kind of field.
#include <gtest/gtest.h>

#include "tvcore/json_read.hpp"
#include "tvcore/json_write.hpp"

namespace json = tvcore::json;

namespace sample {

enum class Color { Red, Green };

// The order of the fields in read_record_with fixes two things. It sets the positions of the array
// form, and it decides which absent key is named first in a "missing field" error. The defaulted
// == lets the tests compare whole records.
struct Rec {
  std::uint32_t a = 0;
  std::string b;
  // When the key is absent, this initializer survives reading. So records built by rec() below
  // still hold {"default"} and compare equal to such reads.
  std::vector<std::string> list{"default"};  // optional, not nullable
  std::optional<Color> color;                // nullable
  std::optional<std::uint64_t> big;          // nullable
  bool operator==(const Rec&) const = default;
};

// Maps the two accepted spellings. As the Enumerations test shows, a value may be a bare string or
// an object with a single key whose value is null, and matching is case-sensitive.
json::Status read_value(json::Value v, Color& c) {
  return json::read_enum(v, c, {{"red", Color::Red}, {"green", Color::Green}});
}

// Positions in the array form follow this list: a=0, b=1, list=2, color=3, big=4, so Exact wants 5
// elements. A required field fails when absent. An optional field keeps its initializer when
// absent but refuses null. A nullable field accepts null and leaves the std::optional empty.
json::Status read_record_with(json::Value v, Rec& r, json::ArrayLength length) {
  return json::read_record(v,
                           {
                               json::required("a", r.a),
                               json::required("b", r.b),
                               json::optional("list", r.list),
                               json::nullable("color", r.color),
                               json::nullable("big", r.big),
                           },
                           length);
}

// Exact demands every position, so `[1,"x"]` fails with "expected an array of 5 elements, found
// 2".
json::Status read_value(json::Value v, Rec& r) { return read_record_with(v, r, json::ArrayLength::Exact); }

// The same record, but its array form may stop early.
struct ShortRec {
  // Wrapping Rec gives ShortRec its own read_value overload, so the same field list can be read
  // with a different ArrayLength.
  Rec rec;
};
// Under MayBeShort, positions after the last element are treated like absent keys. So `[1,"x"]`
// keeps list's default and empty optionals, while `[1]` still fails on required "b". An array
// longer than 5 still fails.
json::Status read_value(json::Value v, ShortRec& r) {
  return read_record_with(v, r.rec, json::ArrayLength::MayBeShort);
}

}  // namespace sample

using sample::Color;
using sample::Rec;

namespace {

// Sets only the required fields, which matches what a document holding just "a" and "b" reads to.
Rec rec(std::uint32_t a, std::string b) {
  Rec r;
  r.a = a;
  r.b = std::move(b);
  return r;
}

// Takes the record by value, lets `f` edit the copy and returns it, so a table row can tweak one
// field of a base record inline.
template <class F>
Rec with(Rec r, F f) {
  f(r);
  return r;
}

// One table row; an empty `error` means the read must succeed and equal `expected`.
struct Case {
  std::string json;
  std::string error;  // empty: the document reads as `expected`
  Rec expected{};
};

// Uses ASSERT so that a wrong outcome ends the check before `*got` or `got.error()` reads the
// alternative that is not held. Messages after `<<` are evaluated only when the assertion fails.
void check(const Case& c, const std::expected<Rec, std::string>& got) {
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << c.json << " -> " << got.error();
    EXPECT_EQ(*got, c.expected) << c.json;
  } else {
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

}  // namespace

TEST(JsonRead, ObjectForm) {
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", "", rec(1, "x")},
      {R"({"b":"x","a":1})", "", rec(1, "x")},
      // Unknown keys are skipped with their whole value, even when repeated.
      {R"({"zz":{"a":[1,{"b":2}]},"a":1,"zz":null,"b":"x"})", "", rec(1, "x")},
      {R"({"a":1,"b":"x","A":2,"B":3})", "", rec(1, "x")},
      // Keys are case-sensitive; the first missing key in field order is named.
      {R"({"A":1,"b":"x"})", R"(missing field "a")"},
      {R"({})", R"(missing field "a")"},
      {R"({"b":"x","color":"red"})", R"(missing field "a")"},
      {R"({"a":1})", R"(missing field "b")"},
      // A known key given twice is an error, even when the first value was null.
      {R"({"a":1,"a":1,"b":"x"})", R"(duplicate field "a")"},
      {R"({"a":1,"b":"x","color":null,"color":"red"})", R"(duplicate field "color")"},
      // Null only where the field allows it.
      {R"({"a":null,"b":"x"})", "expected a non-negative integer, found null at a"},
      {R"({"a":1,"b":"x","list":null})", "expected an array, found null at list"},
      {R"({"a":1,"b":"x","color":null,"big":null})", "", rec(1, "x")},
      {R"({"a":1,"b":"x","list":[]})", "", with(rec(1, "x"), [](Rec& r) { r.list.clear(); })},
      {R"({"a":1,"b":"x","list":["p","q"]})", "",
       with(rec(1, "x"),
            [](Rec& r) {
              r.list = {"p", "q"};
            })},
      {R"({"a":1,"b":"x","list":["p",2]})", "expected a string, found an integer at list[1]"},
      {R"({"a":1,"b":7})", "expected a string, found an integer at b"},
      {R"("x")", "expected an object or an array, found a string"},
      {R"(null)", "expected an object or an array, found null"},
  };
  // read_document<Rec> parses the text and reads it into a Rec. Its result goes to check as
  // success or an error string.
  for (const auto& c : cases) check(c, json::read_document<Rec>(c.json));
}

TEST(JsonRead, ArrayForm) {
  // Every field is set away from its default, so a value read into the wrong position would show
  // up as a mismatch.
  const Rec full = with(rec(1, "x"), [](Rec& r) {
    r.list = {"l"};
    r.color = Color::Red;
    r.big = 5;
  });
  // When elements pass the limit, the error says "found more" rather than a count. The reader
  // reports excess without counting all of it.
  const Case exact[] = {
      {R"([1,"x",["l"],"red",5])", "", full},
      {R"([1,"x",["l"],null,null])", "", with(rec(1, "x"), [](Rec& r) { r.list = {"l"}; })},
      {R"([1,"x",null,null,null])", "expected an array, found null at list"},
      {R"([1,"x"])", "expected an array of 5 elements, found 2"},
      {R"([])", "expected an array of 5 elements, found 0"},
      {R"([1,"x",["l"],"red",5,6])", "expected an array of 5 elements, found more"},
      {R"([1,2,["l"],"red",5])", "expected a string, found an integer at b"},
  };
  for (const auto& c : exact) check(c, json::read_document<Rec>(c.json));

  // The same kinds of input under MayBeShort. Only a missing required field or an array that is
  // too long still fails.
  const Case may_be_short[] = {
      {R"([1,"x",["l"],"red",5])", "", full},
      {R"([1,"x"])", "", rec(1, "x")},
      {R"([1])", R"(missing field "b")"},
      {R"([])", R"(missing field "a")"},
      {R"([1,"x",["l"],"red",5,6])", "expected an array of 5 elements, found more"},
  };
  for (const auto& c : may_be_short) {
    auto got = json::read_document<sample::ShortRec>(c.json);
    // Unwraps ShortRec into the result type check expects, passing any error string through
    // unchanged.
    check(c, got ? std::expected<Rec, std::string>(got->rec) : std::unexpected(got.error()));
  }
}

// "a" is 32-bit and "big" 64-bit. 4294967295 is the largest value "a" takes, and 4294967296 is one
// past it. 9223372036854775808 is one above the signed 64-bit maximum, so it must be read as
// unsigned. "-0" reads as 0, while "-1" is refused by sign.
TEST(JsonRead, Integers) {
  struct IntCase {
    // Raw JSON texts spliced into the document, so non-numbers such as `"1"` or `true` can be
    // tried too.
    std::string a, big;  // the JSON texts of the two fields
    std::string error;
    std::uint64_t big_value = 0;
  };
  const IntCase cases[] = {
      {"0", "0", "", 0},
      {"4294967295", "18446744073709551615", "", 18446744073709551615u},
      {"1", "9223372036854775808", "", 9223372036854775808u},
      {"1", "-0", "", 0},
      {"4294967296", "0", "integer 4294967296 is out of range for 32 bits at a"},
      {"-1", "0", "expected a non-negative integer, found -1 at a"},
      {"1.0", "0", "expected a non-negative integer, found a number with fraction or exponent at a"},
      {"1", "1e2", "expected a non-negative integer, found a number with fraction or exponent at big"},
      {"1", "1E2", "expected a non-negative integer, found a number with fraction or exponent at big"},
      {"\"1\"", "0", "expected a non-negative integer, found a string at a"},
      {"true", "0", "expected a non-negative integer, found a boolean at a"},
  };
  for (const auto& c : cases) {
    // E.g. a="1", big="1e2" gives `{"a":1,"b":"","big":1e2}`; "b" is fixed to a valid empty string
    // so only the integers vary.
    const std::string doc = R"({"a":)" + c.a + R"(,"b":"","big":)" + c.big + "}";
    auto got = json::read_document<Rec>(doc);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << doc << " -> " << got.error();
      EXPECT_EQ(got->big, c.big_value) << doc;
    } else {
      ASSERT_FALSE(got.has_value()) << doc;
      EXPECT_EQ(got.error(), c.error) << doc;
    }
  }
}

// The parser holds no integer wider than 64 bits; one under a key the record skips is skipped
// with it, while a field of the record still refuses it. Before, the whole document failed.
TEST(JsonRead, IntegersWiderThan64Bits) {
  // A wide integer under an unknown key is skipped along with that key. Under a record field it is
  // reported with the field's path. An exponent too large for the parser, like 1e400, still fails
  // the whole document with the parser's message.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":"x","extra":18446744073709551616})", "", rec(1, "x")},
      {R"({"a":1,"b":"x","extra":-9223372036854775809})", "", rec(1, "x")},
      {R"({"extra":[1, {"n": 123456789012345678901234567890}],"a":1,"b":"x"})", "", rec(1, "x")},
      // The digits of a string are text, not a number.
      {R"({"a":1,"b":"123456789012345678901234567890","extra":99999999999999999999})", "",
       rec(1, "123456789012345678901234567890")},
      {R"({"a":1,"b":"","big":18446744073709551616})",
       "expected a non-negative integer, found an integer wider than 64 bits at big"},
      {R"({"a":1,"b":-99999999999999999999})", "expected a string, found an integer wider than 64 bits at b"},
      // Numbers with an exponent the parser cannot hold still fail the document.
      {R"({"a":1,"b":"","extra":1e400})", "invalid JSON: Problem while parsing a number"},
  };
  for (const Case& c : cases) check(c, json::read_document<Rec>(c.json));
}

// A number that the JSON grammar refuses fails the document at any width, under a key that
// the record skips as well: integers too wide for the parser take no way around the grammar.
TEST(JsonRead, NumbersOutsideTheGrammarFailAtAnyWidth) {
  // Every refused number gets this single parser message, whatever its length, whether it sits
  // under a field or an unknown key.
  const std::string refused = "invalid JSON: Problem while parsing a number";
  // Leading zeros and a lone "-" are refused. The last row shows that "0", "-0" and a wide integer
  // without a leading zero pass.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":"","big":01})", refused},
      {R"({"a":1,"b":"","big":000000000000000000000001})", refused},
      {R"({"a":1,"b":"","big":-000000000000000000000001})", refused},
      {R"({"a":1,"b":"","extra":0123456789012345678901234567890})", refused},
      {R"({"a":1,"b":"","extra":[1,-00000000000000000000000000000]})", refused},
      {R"({"a":1,"b":"","extra":-})", refused},
      // Zero itself, and a wide integer without a leading zero, are JSON.
      {R"({"a":0,"b":"","extra":-0,"more":100000000000000000000000})", "", rec(0, "")},
  };
  for (const Case& c : cases) check(c, json::read_document<Rec>(c.json));
}

// Enum values are read through the nullable "color" field, so errors carry the path "color".
TEST(JsonRead, Enumerations) {
  struct EnumCase {
    std::string value;
    std::string error;
    // Only compared on rows where reading must succeed.
    Color expected = Color::Red;
  };
  const EnumCase cases[] = {
      {R"("green")", "", Color::Green},
      {R"({"green":null})", "", Color::Green},
      {R"({"red":null})", "", Color::Red},
      {R"("blue")", R"(unknown value "blue", expected "red" or "green" at color)"},
      {R"({"blue":null})", R"(unknown value "blue", expected "red" or "green" at color)"},
      {R"("Green")", R"(unknown value "Green", expected "red" or "green" at color)"},
      {R"({"green":1})", R"(expected null as the value of "green", found an integer at color)"},
      {R"({})", "expected an object with exactly one key for an enumeration value at color"},
      {R"({"red":null,"green":null})", "expected an object with exactly one key for an enumeration value at color"},
      {R"(1)", "expected a string or an object with one key, found an integer at color"},
      {R"(["red"])", "expected a string or an object with one key, found an array at color"},
  };
  for (const auto& c : cases) {
    // E.g. value `{"green":null}` gives `{"a":1,"b":"","color":{"green":null}}`.
    const std::string doc = R"({"a":1,"b":"","color":)" + c.value + "}";
    auto got = json::read_document<Rec>(doc);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << doc << " -> " << got.error();
      EXPECT_EQ(got->color, c.expected) << doc;
    } else {
      ASSERT_FALSE(got.has_value()) << doc;
      EXPECT_EQ(got.error(), c.error) << doc;
    }
  }
}

TEST(JsonRead, OnlyWhiteSpaceAfterTheDocument) {
  const std::string rec_text = R"({"a":1,"b":""})";
  // Space, tab, carriage return and line feed may surround the document on both sides.
  EXPECT_TRUE(json::read_document<Rec>(" \t\r\n" + rec_text + " \t\r\n"));
  // Each must fail as invalid JSON. These include a second document, a form feed, a NUL byte,
  // leading bytes before the object, an empty or blank text, and a string that is not UTF-8.
  const std::string bad[] = {
      rec_text + " x",
      rec_text + rec_text,
      rec_text + "}",
      rec_text + "\f",
      rec_text + std::string(1, '\0'),
      "\xEF\xBB\xBF" + rec_text,
      "",
      "  ",
      R"({"a":1,"b":"\xFF"})",  // not UTF-8
  };
  for (const auto& doc : bad) {
    auto got = json::read_document<Rec>(doc);
    ASSERT_FALSE(got.has_value()) << doc;
    EXPECT_TRUE(got.error().starts_with("invalid JSON: ")) << got.error();
  }
}

// Offsets are zero-based and name the first byte after the value that is not white space. In
// `{"a":1,"b":"}{"} ,` the value ends at offset 15, the space at 16 is skipped, and the comma at
// 17 is named.
TEST(JsonRead, TrailingCharactersAreNamed) {
  const std::string rec_text = R"({"a":1,"b":""})";
  // `rec_text` is 14 bytes, so n is "14", the offset just past the record; with " x" appended the
  // space is skipped and byte 15 is named.
  const std::string n = std::to_string(rec_text.size());
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {rec_text + " x", "invalid JSON: trailing characters at byte " + std::to_string(rec_text.size() + 1)},
      {rec_text + rec_text, "invalid JSON: trailing characters at byte " + n},
      {rec_text + "}", "invalid JSON: trailing characters at byte " + n},
      {rec_text + std::string(1, '\0'), "invalid JSON: trailing characters at byte " + n},
      {R"({"a":1,"b":"}{"} ,)", "invalid JSON: trailing characters at byte 17"},   // brackets inside a string
      {R"({"a":1,"b":"\"}"} ])", "invalid JSON: trailing characters at byte 18"},  // an escaped quote
  };
  for (const auto& c : cases) {
    auto got = json::read_document<Rec>(c.doc);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error(), c.error) << c.doc;
  }
  // Broken inside the value: not a matter of trailing characters, whatever follows.
  const std::string broken[] = {R"({"a":1,"b":""] x)", R"({"a":1,"b":"} x)", R"({"a":1 "b":""} x)",
                                "\xEF\xBB\xBF" + rec_text};
  // When the value itself is malformed, the error must not mention trailing characters.
  for (const std::string& doc : broken) {
    auto got = json::read_document<Rec>(doc);
    ASSERT_FALSE(got.has_value()) << doc;
    EXPECT_EQ(got.error().find("trailing"), std::string::npos) << doc << " -> " << got.error();
  }
}

namespace {
// Its read_value passes "struct Named" as the record name. That name replaces the generic wording
// in shape errors, but "missing field" errors stay the same.
struct Named {
  std::uint32_t a = 0;
  std::string b;
};
json::Status read_value(json::Value v, Named& r) {
  return json::read_record(v, {json::required("a", r.a), json::required("b", r.b)}, json::ArrayLength::Exact,
                           "struct Named");
}
}  // namespace

TEST(JsonRead, RecordNameInShapeErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("x")", "expected struct Named, found a string"},
      {"null", "expected struct Named, found null"},
      {"[1]", "expected struct Named with 2 elements, found 1"},
      {R"([1,"",3])", "expected struct Named with 2 elements, found more"},
      {"{}", R"(missing field "a")"},
  };
  for (const auto& [doc, error] : cases) {
    auto got = json::read_document<Named>(doc);
    ASSERT_FALSE(got.has_value()) << doc;
    EXPECT_EQ(got.error(), error) << doc;
  }
  // A two-element array matches the Exact length and reads.
  EXPECT_TRUE(json::read_document<Named>(R"([1,""])"));
}

namespace {
// Strict and LaterWins hold the same map; separate types let each read_value overload pick its own
// RepeatedKey policy.
struct Strict {
  std::map<std::string, std::uint64_t> m;
};
struct LaterWins {
  std::map<std::string, std::uint64_t> m;
};
json::Status read_value(json::Value v, Strict& s) { return json::read_map(v, s.m, json::RepeatedKey::Error); }
json::Status read_value(json::Value v, LaterWins& s) { return json::read_map(v, s.m, json::RepeatedKey::LaterWins); }
}  // namespace

TEST(JsonRead, Maps) {
  using Map = std::map<std::string, std::uint64_t>;
  // Under LaterWins the second "k" replaces the first, giving k=3.
  auto later = json::read_document<LaterWins>(R"({"k":1,"b":2,"k":3})");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->m, (Map{{"b", 2}, {"k", 3}}));

  auto strict = json::read_document<Strict>(R"({"k":1,"b":2,"k":3})");
  ASSERT_FALSE(strict);
  // Under Error the repeated key fails the whole read.
  EXPECT_EQ(strict.error(), R"(duplicate key "k")");

  // Keys are held in byte order.
  auto ordered = json::read_document<Strict>(R"({"b":1,"é":2,"a":3,"Z":4})");
  // std::string compares bytes as unsigned, so "Z" (0x5A) precedes "a" (0x61), and the multi-byte
  // "é" sorts last.
  ASSERT_TRUE(ordered);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered->m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "é"}));

  auto bad_value = json::read_document<Strict>(R"({"a/b":1,"c":-2})");
  ASSERT_FALSE(bad_value);
  // A map value's path puts the key in brackets and quotes, as `["c"]`, so keys holding characters
  // like "/" stay unambiguous.
  EXPECT_EQ(bad_value.error(), R"(expected a non-negative integer, found -2 at ["c"])");
  // A map reads only from an object; an array fails.
  EXPECT_FALSE(json::read_document<Strict>(R"([1])"));
}

TEST(JsonWrite, PrettyLayout) {
  nlohmann::ordered_json doc;
  doc["files"] = nlohmann::ordered_json::object();
  // Two-space indent; an empty object stays `{}` on the key's line.
  EXPECT_EQ(json::dump_pretty(doc).value(), "{\n  \"files\": {}\n}");

  nlohmann::ordered_json mixed;
  mixed["z"] = "ação \"q\" \\ \n\x01/";
  mixed["a"] = nlohmann::ordered_json::array();
  // The largest 64-bit unsigned value is written in full, and an array's elements go one per line,
  // indented a further two spaces.
  mixed["n"] = {{"k", 18446744073709551615u}, {"l", nlohmann::ordered_json::array({"x"})}};
  EXPECT_EQ(json::dump_pretty(mixed).value(),
            "{\n"
            "  \"z\": \"ação \\\"q\\\" \\\\ \\n\\u0001/\",\n"
            "  \"a\": [],\n"
            "  \"n\": {\n"
            "    \"k\": 18446744073709551615,\n"
            "    \"l\": [\n"
            "      \"x\"\n"
            "    ]\n"
            "  }\n"
            "}");

  // A string that is not UTF-8 makes dump_pretty return a value that converts to false.
  EXPECT_FALSE(json::dump_pretty(nlohmann::ordered_json("\xFF")));
}
