// Fuzzes the manifest reader and checks: arbitrary bytes never crash it, whatever it accepts
// names only paths that pass the relative path rule, and whatever the quick reader takes the
// strict one reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "document_readers.hpp"
#include "platform/invariant.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/paths.hpp"

namespace {
void require_safe(const std::string& path) {
  if (!tvcore::validate_rel_path(path))
    platform::invariant_failed("an accepted manifest names the unsafe path " + path);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto quick = tvcore::read_manifest_quick(text)) {
    const auto strict = tvcore::read_manifest_strict(text);
    if (!strict || *strict != *quick)
      platform::invariant_failed("the strict manifest reader differs from the quick one");
  }
  auto manifest = tvcore::parse_manifest(std::span(data, size), "live");
  if (!manifest) return 0;
  require_safe(manifest->client.exe);
  if (manifest->client.working_dir != ".") require_safe(manifest->client.working_dir);
  for (const auto& file : manifest->files) require_safe(file.path);
  for (const auto& path : manifest->delete_) require_safe(path);
  return 0;
}
