// An environment variable that a test sets or removes for its own duration; the old value comes
// back when the object ends. Names and values are ASCII.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // Sets the variable to `value`; none removes it.
  void set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::filesystem::path> saved_;
};

}  // namespace testsupport
