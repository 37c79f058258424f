// Unicode trimming and lower-casing, and SHA-256 against the public vectors.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "testdata.hpp"
#include "hash.hpp"
#include "tvcore/unicode.hpp"

TEST(Unicode, TrimWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\r\n x \v\f", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // NBSP, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width space is not White_Space
      {"\xFF x", "\xFF x"},                // an invalid byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(tvcore::trim_unicode(c.in), c.out) << c.in;
}

TEST(Unicode, FullLowerCase) {
  EXPECT_EQ(tvcore::to_lower_full("ABC/Ação.TXT"), "abc/ação.txt");
  EXPECT_EQ(tvcore::to_lower_full("\xC4\xB0"), "i\xCC\x87");  // U+0130 lowers to two code points
  EXPECT_EQ(tvcore::to_lower_full("ΣΑΣ"), "σας");             // final sigma in context
}

TEST(Unicode, Utf8Lossy) {
  EXPECT_EQ(tvcore::utf8_lossy("a\xFF"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(tvcore::utf8_lossy("ação"), "ação");
}

TEST(Sha256, PublicVectors) {
  TOLVAREN_REQUIRE_TESTDATA("sha256/sha256_vectors.json");
  simdjson::dom::parser parser;
  simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  simdjson::dom::element doc = parser.parse(json);
  int checked = 0;
  for (simdjson::dom::element v : doc["cases"].get_array()) {
    std::string_view msg = v["message"].get_string();
    std::string_view digest = v["sha256"].get_string();
    const std::uint64_t repeat = v["repeat"].get_uint64();
    tvcore::Sha256 h;
    for (std::uint64_t i = 0; i < repeat; ++i) h.update(msg);
    EXPECT_EQ(tvcore::hex_lower(h.finish()), digest) << v["name"].get_string().value();
    ++checked;
  }
  EXPECT_EQ(checked, 4);
  EXPECT_EQ(tvcore::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
