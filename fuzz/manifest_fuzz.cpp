// Fuzzes the manifest reader and checks: arbitrary bytes never crash it, and whatever it accepts
// names only paths that pass the relative path rule.
#include <cstdint>
#include <cstdlib>

#include "tvcore/manifest.hpp"
#include "tvcore/paths.hpp"

namespace {
void require_safe(const std::string& path) {
  if (!tvcore::validate_rel_path(path)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = tvcore::parse_manifest(std::span(data, size), "live");
  if (!manifest) return 0;
  require_safe(manifest->client.exe);
  if (manifest->client.working_dir != ".") require_safe(manifest->client.working_dir);
  for (const auto& file : manifest->files) require_safe(file.path);
  for (const auto& path : manifest->delete_) require_safe(path);
  return 0;
}
