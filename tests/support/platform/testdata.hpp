// Where the public conformance data lives: the environment's TOLVAREN_TESTDATA, else the folder
// the build was configured with (the repository's tests/data unless overridden). Tests that
// need it skip with a clear message when it is absent.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace testsupport {

// A path from UTF-8 text; on Windows a plain std::string would be read in the ANSI code page.
// The platform layer's own tests have no engine to take the engine's helper from.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::filesystem::path testdata_dir() {
  if (auto env = platform::environment_path("TOLVAREN_TESTDATA"); env && !env->empty()) return *env;
  return utf8_path(TOLVAREN_TESTDATA_DEFAULT);
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testsupport

// Skips the current test when a conformance file is missing.
#define TOLVAREN_REQUIRE_TESTDATA(rel)                                               \
  const std::filesystem::path testdata_path = ::testsupport::testdata_dir() / (rel); \
  if (!std::filesystem::exists(testdata_path))                                       \
  GTEST_SKIP() << "conformance data not found: " << testdata_path.string() << " (set TOLVAREN_TESTDATA to its folder)"
