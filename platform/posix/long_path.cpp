// POSIX path forms: the system takes every path as it is, and ".." is left to it.
#include "platform/long_path.hpp"

#include <new>
#include <vector>

namespace platform {

std::filesystem::path extended_length(const std::filesystem::path& path) { return path; }

std::expected<std::filesystem::path, std::error_code> absolute_path(const std::filesystem::path& path) noexcept {
  try {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(ec);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
}

std::filesystem::path classic_path(const std::filesystem::path& path) { return path; }

std::filesystem::path normal_path(const std::filesystem::path& path) { return path.lexically_normal(); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // ".." stays: through a link it leads elsewhere than the text says.
  const auto names = [](const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const std::filesystem::path& element : path)
      if (!element.empty() && element != ".") out.push_back(element);
    return out;
  };
  return names(a) == names(b);
}

}  // namespace platform
