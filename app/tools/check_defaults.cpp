// Checks a configuration file before the build embeds it as the built-in "defaults.json": it
// must read as `Defaults` with the launcher's own reader, and at least one of its public keys
// must parse, or the launcher could verify nothing. Run by CMake at configure time:
//
//   check_defaults <file>     exit 0 and silent when the file will do; else one line, exit 1
#include <cstdio>
#include <string>

#include "launcher/config.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: check_defaults <defaults.json>\n", stderr);
    return 2;
  }
  const char* name = argv[1];
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot be read\n", name);
    return 1;
  }
  std::string bytes;
  char buffer[16384];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed) {
    std::fprintf(stderr, "%s: cannot be read\n", name);
    return 1;
  }

  auto defaults = tvcore::json::read_document<launcher::Defaults>(bytes);
  if (!defaults) {
    std::fprintf(stderr, "%s: not a valid defaults.json: %s\n", name, defaults.error().c_str());
    return 1;
  }
  if (launcher::parse_public_keys(defaults->public_keys).empty()) {
    std::fprintf(stderr, "%s: no entry of \"publicKeys\" is a valid Ed25519 public key (base64 of 32 bytes)\n", name);
    return 1;
  }
  return 0;
}
