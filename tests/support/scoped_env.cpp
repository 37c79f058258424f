// Setting environment variables in tests: SetEnvironmentVariableW on Windows, which is what the
// platform layer reads there (the C runtime's copy is a different one), setenv elsewhere.
#include "scoped_env.hpp"

#include <cstdlib>

#include "platform/environment.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

namespace {

#ifdef _WIN32
void put(const std::string& name, const std::wstring* value) {
  const std::wstring wide(name.begin(), name.end());
  SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr);
}
#endif

}  // namespace

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)), saved_(platform::environment_path(name_)) {}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
  put(name_, saved_ ? &saved_->native() : nullptr);
#else
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
#endif
}

void ScopedEnv::set(const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wide = value ? std::wstring(value->begin(), value->end()) : std::wstring();
  put(name_, value ? &wide : nullptr);
#else
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
#endif
}

}  // namespace testsupport
