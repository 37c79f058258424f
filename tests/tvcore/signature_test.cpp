// Base64, Ed25519 key decoding and signature-text verification: public vectors and the text rules.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "signing.hpp"
#include "testdata.hpp"
#include "tvcore/base64.hpp"
#include "tvcore/signature.hpp"

namespace {

// Turns each pair of hex digits into one byte through stoi in base 16, so "0aff" gives {0x0a,
// 0xff}. A final lone digit is dropped by the i + 1 < size test.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Views the string's bytes without copying; the span is valid only while s is alive.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Builds signature text with the test-support encoder instead of the tvcore decoder that is under
// test.
std::string b64(std::span<const std::uint8_t> bytes) { return testsupport::base64_encode(bytes); }

// Success, or the one error kind verification may produce; anything else fails the test.
bool verifies(std::span<const std::uint8_t> document, std::string_view text,
              const std::vector<tvcore::PublicKey>& keys) {
  const auto r = tvcore::verify_signature(document, text, keys);
  if (!r) {
    // Any other error kind is recorded as a test failure, but the function still returns false.
    EXPECT_EQ(r.error().kind(), tvcore::ErrorKind::BadSignature);
  }
  return r.has_value();
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  TOLVAREN_REQUIRE_TESTDATA("base64/rfc4648_vectors.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  int checked = 0;
  for (const char* section : {"base64", "base64_section9"}) {
    for (simdjson::dom::element v : doc[section].get_array()) {
      const std::string_view encoded = v["encoded"].get_string();
      // The canonical decoder must accept every RFC 4648 example and give back exactly the bytes
      // listed as hex.
      const auto decoded = tvcore::base64_decode_canonical(encoded);
      ASSERT_TRUE(decoded) << encoded;
      EXPECT_EQ(*decoded, from_hex(v["input_hex"].get_string().value())) << encoded;
      ++checked;
    }
  }
  // Ten vectors across the two sections; a shorter data file would fail here.
  EXPECT_EQ(checked, 10);
}

TEST(Base64, RejectsNonCanonicalTexts) {
  const std::string_view cases[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // superfluous "="
      "Zm8",       // padding missing
      "Zm8==",     // superfluous "="
      "Zm9v=",     // "=" after a full group
      "Zm9v====",  // a group of padding alone
      "Z===",      // a single symbol cannot end a group
      "=Zg=",      // padding first
      "Zh==",      // spare bits of "h" not zero
      "Zm9=",      // spare bits of "9" not zero
      "Zg==Zg==",  // data after the padding
      " Zg==",     // white space is not skipped here
      "Zg==\n",
      "Zm\n9v",
      "Zm-v",  // URL-safe alphabet
      "Zm_v",
      std::string_view("Zm9v\0AAA", 8),  // NUL inside
      "Zm9v\xC3\xA9===",
  };
  for (std::string_view text : cases) {
    // None of these texts may decode: each breaks padding, spare-bit, alphabet or white-space
    // rules.
    EXPECT_FALSE(tvcore::base64_decode_canonical(text)) << text;
  }
}

TEST(PublicKey, DecodesCurvePointsOfAnyOrder) {
  struct Case {
    const char* what;
    std::string hex;
    bool ok;
  };
  const std::string ff30(60, 'f');  // bytes 1..30 all 0xFF
  const std::string zero30(60, '0');
  // Each hex text is 32 bytes: a first byte, 30 middle bytes, then a last byte whose top bit is
  // the sign bit of x in the Ed25519 encoding.
  const Case cases[] = {
      {"prime-order key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"mixed-order key", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d", true},
      // Small order is refused by verification, not here.
      {"identity, y = 1", "01" + zero30 + "00", true},
      {"order 2, y = p - 1", "ec" + ff30 + "7f", true},
      {"order 4, y = 0", "00" + zero30 + "00", true},
      {"order 4, y = 0, negative x", "00" + zero30 + "80", true},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", true},
      {"order 8, negative x", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true},
      // Encodings that RFC 8032 decoding refuses.
      {"y = 1 with the sign bit of x = 0", "01" + zero30 + "80", false},
      {"y = p - 1 with the sign bit of x = 0", "ec" + ff30 + "ff", false},
      {"y = p", "ed" + ff30 + "7f", false},
      {"y = p + 1", "ee" + ff30 + "7f", false},
      {"y = 2^255 - 1", "ff" + ff30 + "7f", false},
      {"y = 2 has no x", "02" + zero30 + "00", false},
      {"y = 7 has no x", "07" + zero30 + "80", false},
  };
  for (const Case& c : cases) {
    const auto bytes = from_hex(c.hex);
    // Guards the case table itself, so a wrong length in a test string fails before decoding.
    ASSERT_EQ(bytes.size(), 32u) << c.what;
    const auto key = tvcore::PublicKey::from_bytes(bytes);
    EXPECT_EQ(key.has_value(), c.ok) << c.what;
    if (key) {
      // A decoded key keeps its input bytes as its encoding.
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), key->encoding().begin())) << c.what;
    }
  }
  const auto good = from_hex(cases[0].hex);
  // Resizing the good key either truncates it or pads it with zeros. Sizes 0, 31 and 33 must all
  // be refused, whatever the byte values.
  for (std::size_t size : {0u, 31u, 33u}) {
    std::vector<std::uint8_t> bytes = good;
    bytes.resize(size);
    EXPECT_FALSE(tvcore::PublicKey::from_bytes(bytes)) << size << " bytes";
  }
}

TEST(Ed25519, Rfc8032Vectors) {
  TOLVAREN_REQUIRE_TESTDATA("ed25519/rfc8032_7_1.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  int checked = 0;
  for (simdjson::dom::element v : doc["cases"].get_array()) {
    const std::string_view name = v["name"].get_string();
    const auto key = tvcore::PublicKey::from_bytes(from_hex(v["public"].get_string().value()));
    ASSERT_TRUE(key) << name;
    // A single-key list, so a result depends only on this vector's key.
    const std::vector<tvcore::PublicKey> keys{*key};
    auto message = from_hex(v["message"].get_string().value());
    auto signature = from_hex(v["signature"].get_string().value());
    EXPECT_TRUE(verifies(message, b64(signature), keys)) << name;

    // One flipped bit anywhere breaks it: in R, in S, in the message.
    for (std::size_t bit : {0u, 255u, 256u, 300u, 511u}) {
      auto bad = signature;
      // bit / 8 picks the byte and bit % 8 the bit within it: bit 300 flips mask 0x10 in byte 37.
      // Bits 0 and 255 fall in R (bytes 0 to 31); bits 256, 300 and 511 fall in S.
      bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(verifies(message, b64(bad), keys)) << name << " signature bit " << bit;
    }
    // An empty message has no byte to flip, so a zero byte is appended to change it.
    if (message.empty()) {
      message.push_back(0);
    } else {
      message.back() ^= 0x01;
    }
    EXPECT_FALSE(verifies(message, b64(signature), keys)) << name << " changed message";
    ++checked;
  }
  // RFC 8032 section 7.1 has five test cases.
  EXPECT_EQ(checked, 5);
}

// The edge-case vectors, each described by what makes it special; the verdict follows from the
// strict rule: S canonical, A and R canonical and not of small order, cofactorless equation.
TEST(Ed25519, EdgeCaseVectors) {
  TOLVAREN_REQUIRE_TESTDATA("ed25519/speccheck_cases.json");
  const auto expectations_path = testsupport::testdata_dir() / "ed25519/speccheck_expectations.json";
  // Both files must be present, but only the first goes through the testdata guard.
  ASSERT_TRUE(std::filesystem::exists(expectations_path));
  simdjson::dom::parser vectors_parser, expectations_parser;
  const simdjson::padded_string vectors_json(testsupport::read_text_file(testdata_path));
  const simdjson::padded_string expectations_json(testsupport::read_text_file(expectations_path));
  const simdjson::dom::array vectors = vectors_parser.parse(vectors_json).get_array();
  const simdjson::dom::array expectations = expectations_parser.parse(expectations_json)["cases"].get_array();
  ASSERT_EQ(vectors.size(), 12u);
  // Vectors and expectations are paired by index, so both files must have the same count.
  ASSERT_EQ(expectations.size(), vectors.size());

  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const simdjson::dom::element v = vectors.at(i);
    const simdjson::dom::element e = expectations.at(i);
    const std::string_view signature_hex = v["signature"].get_string();
    // A matching signature string confirms that the two files are still in the same order.
    ASSERT_EQ(signature_hex, e["signature"].get_string().value()) << "vector " << i << " out of step";

    const std::string_view s_range = e["S"].get_string();
    const std::string_view a_order = e["A_order"].get_string();
    const std::string_view r_order = e["R_order"].get_string();
    // S is acceptable only when it is zero or below L; any other range label makes it
    // non-canonical.
    const bool s_canonical = s_range == "S = 0" || s_range == "0 < S < L";
    // A trailing "*" on an order label marks a point encoding that is not canonical.
    const bool a_canonical = !a_order.ends_with('*');
    const bool r_canonical = !r_order.ends_with('*');
    const bool small_a = a_order.starts_with("small");
    const bool small_r = r_order.starts_with("small");
    // "V" marks a vector whose cofactorless equation holds.
    const bool equation_holds = e["cofactorless"].get_string().value() == "V";
    const bool expected = s_canonical && a_canonical && r_canonical && !small_a && !small_r && equation_holds;

    // A key is refused at construction only when its encoding does not decode.
    const auto key = tvcore::PublicKey::from_bytes(from_hex(v["pub_key"].get_string().value()));
    // Keys of small order still decode; only a non-canonical encoding is refused here.
    EXPECT_EQ(key.has_value(), a_canonical) << "vector " << i;
    bool accepted = false;
    // A refused key leaves accepted false, which matches the expected verdict because that key is
    // not canonical.
    if (key) {
      accepted = verifies(from_hex(v["message"].get_string().value()), b64(from_hex(signature_hex)), {*key});
    }
    EXPECT_EQ(accepted, expected) << "vector " << i << " (" << e["comment"].get_string().value() << ")";
  }
}

TEST(Ed25519, WycheproofVerdicts) {
  TOLVAREN_REQUIRE_TESTDATA("ed25519/wycheproof_eddsa_test.json");
  simdjson::dom::parser parser;
  const simdjson::padded_string json(testsupport::read_text_file(testdata_path));
  const simdjson::dom::element doc = parser.parse(json);
  int checked = 0;
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    // Every test group shares one key, and that key must decode.
    const auto key = tvcore::PublicKey::from_bytes(from_hex(group["key"]["pk"].get_string().value()));
    ASSERT_TRUE(key);
    for (simdjson::dom::element t : group["tests"].get_array()) {
      const std::int64_t id = t["tcId"].get_int64();
      const std::string_view result = t["result"].get_string();
      // Any other result label, such as an "acceptable" verdict, would leave the expected outcome
      // undefined, so the test stops.
      ASSERT_TRUE(result == "valid" || result == "invalid") << "test " << id;
      const bool accepted =
          verifies(from_hex(t["msg"].get_string().value()), b64(from_hex(t["sig"].get_string().value())), {*key});
      EXPECT_EQ(accepted, result == "valid") << "test " << id << " " << t["comment"].get_string().value();
      ++checked;
    }
  }
  // Total of Wycheproof tests run across all groups.
  EXPECT_EQ(checked, 145);
}

TEST(SignatureText, TrimmingPaddingAndLength) {
  const testsupport::TestSigner signer;
  const std::string document = "{\"schema\":1}\r\n";
  const std::string sig = signer.sign_base64(document);
  // 64 signature bytes are 21 full groups of three plus one byte, so the text is 84 + 4 = 88
  // symbols ending in "==".
  ASSERT_EQ(sig.size(), 88u);
  ASSERT_TRUE(sig.ends_with("=="));
  const auto raw = signer.sign(document);

  // A symbol that keeps the data bits of the last one before "==" but sets a spare bit.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string spare_bits = sig;
  // sig[85] carries the last two data bits of the final byte in its top two bits (mask 0x30); its
  // low four bits must be zero. Setting 0x01 keeps the data but breaks canonical form: "Q" (16)
  // becomes "R" (17).
  spare_bits[85] = alphabet[(alphabet.find(sig[85]) & 0x30) | 0x01];
  // 63 bytes encode to 84 symbols with no padding.
  std::vector<std::uint8_t> short_sig(raw.begin(), raw.end() - 1);
  std::vector<std::uint8_t> long_sig(raw.begin(), raw.end());
  // 65 bytes encode to 88 symbols ending in one "=", so only the decoded length can reject them.
  long_sig.push_back(0);

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Unicode White_Space is trimmed only at the ends, and only when the surrounding text is valid
  // UTF-8. The base64 core itself must be canonical and decode to exactly 64 bytes.
  const Case cases[] = {
      {"plain", sig, true},
      {"trailing line break", sig + "\n", true},
      {"trailing CRLF", sig + "\r\n", true},
      {"leading space", " " + sig, true},
      {"tabs and spaces at both ends", "\t \t" + sig + " \t\n", true},
      {"Unicode white space at both ends", "\xE3\x80\x80\xC2\xA0" + sig + "\xE2\x80\xA8\xC2\x85", true},
      {"line break inside", sig.substr(0, 44) + "\n" + sig.substr(44), false},
      {"space inside", sig.substr(0, 10) + " " + sig.substr(10), false},
      {"final \"=\" missing", sig.substr(0, 87), false},
      {"final \"==\" missing", sig.substr(0, 86), false},
      {"superfluous \"=\"", sig + "=", false},
      {"63 bytes", b64(short_sig), false},
      {"65 bytes (also 88 symbols)", b64(long_sig), false},
      {"spare bits not zero", spare_bits, false},
      {"invalid UTF-8 after", sig + "\xFF", false},
      {"invalid UTF-8 before", "\xFF" + sig, false},
      {"overlong space before", "\xC0\xA0" + sig, false},
      {"U+FFFD after", sig + "\xEF\xBF\xBD", false},
      {"zero width space (not White_Space) after", sig + "\xE2\x80\x8B", false},
      {"NUL after", sig + std::string(1, '\0'), false},
      {"empty", "", false},
      {"white space only", " \n", false},
      {"hex instead of base64", std::string(128, 'a'), false},
  };
  for (const Case& c : cases) {
    // Every case is verified against the same document bytes and one key.
    EXPECT_EQ(verifies(bytes_of(document), c.text, {signer.key()}), c.ok) << c.what;
  }
}

TEST(SignatureText, KeysAreTriedInOrder) {
  const testsupport::TestSigner operator_key, old_key, stranger;
  const std::string document = "channel list";
  const std::string sig = operator_key.sign_base64(document);

  struct Case {
    const char* what;
    std::vector<tvcore::PublicKey> keys;
    bool ok;
  };
  const Case cases[] = {
      {"only the second key signed", {old_key.key(), operator_key.key()}, true},
      {"only the first key signed", {operator_key.key(), old_key.key()}, true},
      {"no key signed", {old_key.key(), stranger.key()}, false},
      {"no keys", {}, false},
  };
  // Any key in the list that verifies is enough, whatever its position, and an empty list never
  // verifies.
  for (const Case& c : cases) EXPECT_EQ(verifies(bytes_of(document), sig, c.keys), c.ok) << c.what;

  // The signature covers the exact bytes: no line-ending or white-space leniency on the document.
  EXPECT_FALSE(verifies(bytes_of(document + "\n"), sig, {operator_key.key()}));
}
