// Where the public conformance data lives: the environment's TOLVAREN_TESTDATA, else the folder
// the build was configured with (the repository's tests/data unless overridden). Tests that
// need it skip with a clear message when it is absent.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/environment.hpp"
#include "tvcore/paths.hpp"

namespace testsupport {

inline std::filesystem::path testdata_dir() {
  if (auto env = platform::environment_path("TOLVAREN_TESTDATA"); env && !env->empty()) return *env;
  return tvcore::path_from_utf8(TOLVAREN_TESTDATA_DEFAULT);
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testsupport

// Skips the current test when a conformance file is missing.
#define TOLVAREN_REQUIRE_TESTDATA(rel)                                                     \
  const std::filesystem::path testdata_path = ::testsupport::testdata_dir() / (rel);       \
  if (!std::filesystem::exists(testdata_path))                                             \
  GTEST_SKIP() << "conformance data not found: " << testdata_path.string()                 \
               << " (set TOLVAREN_TESTDATA to its folder)"
