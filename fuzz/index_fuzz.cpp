// Fuzzes the index readers: arbitrary bytes never crash them, and whatever the quick reader
// takes the strict one reads the same.
#include <cstdint>
#include <string_view>

#include "document_readers.hpp"
#include "platform/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto quick = tvcore::read_index_quick(text)) {
    const auto strict = tvcore::read_index_strict(text);
    if (!strict || *strict != *quick) platform::invariant_failed("the strict index reader differs from the quick one");
  }
  return 0;
}
