// POSIX entry metadata through lstat.
#include "platform/entry.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  EntryInfo info;
  info.directory = S_ISDIR(st.st_mode);
  info.name_surrogate = S_ISLNK(st.st_mode);
  return info;
}

}  // namespace platform
