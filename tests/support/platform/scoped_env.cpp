// Setting environment variables in tests: SetEnvironmentVariableW on Windows, which is what the
// platform layer reads there (the C runtime's copy is a different one), setenv elsewhere.
#include "scoped_env.hpp"

#include <cstdlib>

#include "platform/environment.hpp"
#include "testdata.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

namespace {

// Sets `name` to `value`, or removes it when there is none.
void put(const std::string& name, const std::optional<std::filesystem::path>& value) {
#ifdef _WIN32
  const std::wstring wide(name.begin(), name.end());
  SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)), saved_(platform::environment_path(name_)) {}

ScopedEnv::~ScopedEnv() { put(name_, saved_); }

void ScopedEnv::set(const std::optional<std::string>& value) {
  put(name_, value ? std::optional(utf8_path(*value)) : std::nullopt);
}

}  // namespace testsupport
