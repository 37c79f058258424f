// Fuzzes the manifest reader and checks: arbitrary bytes never crash it, whatever it accepts
// names only paths that pass the relative path rule, whatever the quick reader takes the
// strict one reads the same, and parse_manifest's shortcuts give the same manifest or the same
// error as the long way.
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
  const auto long_way = tvcore::parse_manifest_without_shortcuts(std::span(data, size), "live");
  if (manifest.has_value() != long_way.has_value()) std::abort();
  if (!manifest) {
    if (manifest.error().kind() != long_way.error().kind() ||
        manifest.error().to_string() != long_way.error().to_string())
      std::abort();
    return 0;
  }
  if (*manifest != *long_way) std::abort();
  require_safe(manifest->client.exe);
  if (manifest->client.working_dir != ".") require_safe(manifest->client.working_dir);
  for (const auto& file : manifest->files) require_safe(file.path);
  for (const auto& path : manifest->delete_) require_safe(path);
  return 0;
}
