// POSIX entries: lstat, a removal that unlinks links instead of entering them, realpath and
// rename(2).
#include "platform/entry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace platform {

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  EntryInfo info;
  info.directory = S_ISDIR(st.st_mode);
  info.name_surrogate = S_ISLNK(st.st_mode);
  return info;
}

std::expected<FileKind, std::error_code> followed_kind(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISREG(st.st_mode)) return FileKind::File;
  return S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
}

bool is_missing(std::error_code ec) noexcept {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::error_code remove_tree(const std::filesystem::path& path) noexcept {
  // libstdc++ walks POSIX trees with lstat and unlinks a symbolic link as a name, which is
  // exactly the rule here.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) noexcept {
  // On POSIX libstdc++ resolves every link of the path (realpath), which is the rule here; the
  // Win32 back end has its own.
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  return out;
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code make_directories(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec;
}

std::error_code remove_entry(const std::filesystem::path& path) noexcept {
  // remove(3) unlinks a link as a name, and removes a folder only when it is empty.
  if (::remove(path.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::expected<bool, std::error_code> is_empty_folder(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return std::unexpected(ec);
  return it == std::filesystem::directory_iterator();
}

}  // namespace platform
