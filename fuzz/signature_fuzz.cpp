// Feeds arbitrary bytes to the signature-text decoding as the text of a ".sig" file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invariant.hpp"
#include "tvcore/signature.hpp"
#include "tvcore/unicode.hpp"

namespace {

constexpr std::string_view kDocument = "{\"version\":1}";

// The key of RFC 8032's first test vector. Its secret half is public, so the seed corpus holds
// texts that really verify over kDocument and the fuzzer starts from the accepting path.
const std::vector<tvcore::PublicKey>& keys() {
  static const std::vector<tvcore::PublicKey> list = [] {
    constexpr std::uint8_t encoding[32] = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                           0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                           0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
    auto key = tvcore::PublicKey::from_bytes(encoding);
    if (!key) platform::invariant_failed("the key of the test vector does not decode");
    return std::vector<tvcore::PublicKey>{*key};
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span document(reinterpret_cast<const std::uint8_t*>(kDocument.data()), kDocument.size());
  const auto result = tvcore::verify_signature(document, text, keys());
  if (!result) {
    if (result.error().kind() != tvcore::ErrorKind::BadSignature)
      platform::invariant_failed("a signature check failed with another kind than BadSignature");
  } else if (tvcore::trim_unicode(text).size() != 88) {
    platform::invariant_failed("accepted a signature text of " + std::to_string(tvcore::trim_unicode(text).size()) +
                               " characters after trimming");
  }
  return 0;
}
