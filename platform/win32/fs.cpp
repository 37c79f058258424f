// Win32 files: handles opened with CreateFileW, stamps through GetFileInformationByHandle, the
// stamps of a whole folder from one listing, flushes through FlushFileBuffers.
#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/replace.hpp"
#include "platform/entry.hpp"
#include "platform/long_path.hpp"

namespace platform {

namespace {

std::error_code last_error() noexcept { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE as_handle(std::intptr_t h) noexcept { return reinterpret_cast<HANDLE>(h); }

// CreateFileW on the extended form of `path`. Refusing a final link opens the entry itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and gives it up when it is a link or junction.
std::expected<HANDLE, std::error_code> open_handle(const std::filesystem::path& path, DWORD access, DWORD share,
                                                   DWORD disposition, FinalLink link) noexcept {
  const bool refuse = link == FinalLink::Refuse;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // The tag query needs the right to read attributes, which write access does not carry.
  if (refuse) access |= FILE_READ_ATTRIBUTES;
  HANDLE h = CreateFileW(extended_length(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  if (refuse) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      const std::error_code ec = last_error();
      CloseHandle(h);
      return std::unexpected(ec);
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      return std::unexpected(std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()));
    }
  }
  return h;
}

}  // namespace

std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) noexcept {
  // Opening the path (no access rights needed) follows links, which GetFileAttributesExW would
  // not; FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
  HANDLE h = CreateFileW(extended_length(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const std::error_code ec = ok ? std::error_code{} : last_error();
  CloseHandle(h);
  if (!ok) return std::unexpected(ec);
  FileStamp stamp;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t t =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  stamp.mtime = mtime_from_filetime(static_cast<std::int64_t>(t));
  return stamp;
}

void folder_stamps(const std::filesystem::path& folder, std::span<const std::string_view> names,
                   std::span<StampResult> out) noexcept {
  struct Listed {
    std::wstring name;
    DWORD attributes;
    FileStamp stamp;
  };
  std::vector<Listed> listed;
  // One listing gives the size and last-write time of every entry, where opening each file
  // costs a round trip through the file system per file. The basic level leaves out the short
  // names, and the large fetch asks for the entries in big batches.
  const std::filesystem::path pattern = extended_length(folder.empty() ? std::filesystem::path(L".") : folder) / L"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      FileStamp stamp;
      stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      const std::uint64_t t =
          (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
      stamp.mtime = mtime_from_filetime(static_cast<std::int64_t>(t));
      listed.push_back({data.cFileName, data.dwFileAttributes, stamp});
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::filesystem::path path(std::u8string(names[i].begin(), names[i].end()));
    const std::wstring& name = path.native();
    const auto it = std::lower_bound(listed.begin(), listed.end(), name,
                                     [](const Listed& a, const std::wstring& n) { return a.name < n; });
    // A link's entry describes the link, not what it leads to, and a folder's size is not the
    // one that opening it reports; a name in another letter case, a short name, or a listing
    // that failed part way leaves the name unanswered. Those go the long way, so the answer is
    // always file_stamp's.
    constexpr DWORD kAskTheFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (it != listed.end() && it->name == name && (it->attributes & kAskTheFile) == 0) out[i] = it->stamp;
    else out[i] = file_stamp(folder / path);
  }
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path, FinalLink link) noexcept {
  auto h = open_handle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, link);
  if (!h) return std::unexpected(h.error());
  return File(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<File, std::error_code> File::create(const std::filesystem::path& path, FinalLink link) noexcept {
  auto h = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, link);
  if (!h) return std::unexpected(h.error());
  return File(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<File, std::error_code> File::open_append(const std::filesystem::path& path, FinalLink link) noexcept {
  // FILE_APPEND_DATA alone: every write lands at the end of the file.
  auto h = open_handle(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, link);
  if (!h) return std::unexpected(h.error());
  return File(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<File, std::error_code> File::create_new(const std::filesystem::path& path, FinalLink link) noexcept {
  auto h = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, link);
  if (!h) return std::unexpected(h.error());
  return File(reinterpret_cast<std::intptr_t>(*h));
}

std::expected<std::size_t, std::error_code> File::read(std::span<std::uint8_t> buffer) noexcept {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) return std::unexpected(last_error());
  return static_cast<std::size_t>(got);
}

std::error_code File::write_all(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), want, &done, nullptr)) return last_error();
    // A write that takes nothing would be repeated forever.
    if (done == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(done);
  }
  return {};
}

std::error_code File::seek(std::uint64_t offset) noexcept {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN)) return last_error();
  return {};
}

std::error_code File::sync() noexcept {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

std::error_code File::close() noexcept {
  if (handle_ == kInvalid) return {};
  HANDLE h = as_handle(std::exchange(handle_, kInvalid));
  if (!CloseHandle(h)) return last_error();
  return {};
}

std::error_code flush_file(const std::filesystem::path& path) noexcept {
  // FlushFileBuffers needs a handle with write access; opening one changes nothing in the file.
  auto h = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                       FinalLink::Refuse);
  if (!h) return h.error();
  const BOOL ok = FlushFileBuffers(*h);
  const std::error_code ec = ok ? std::error_code{} : last_error();
  CloseHandle(*h);
  return ec;
}

std::expected<void, FlushFailure> flush_files(std::span<const std::filesystem::path> paths) noexcept {
  // Windows has no flush of a whole volume for an ordinary user; flushes of several files at
  // once keep the disk's queue full instead of waiting for each in turn.
  constexpr std::size_t kThreads = 4;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<FlushFailure> first;
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (;;) {
      if (failed.load()) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      if (const std::error_code ec = flush_file(paths[i])) {
        std::lock_guard lock(mutex);
        if (!first) {
          try {
            first = FlushFailure{paths[i], ec};
          } catch (...) {
            first = FlushFailure{{}, ec};
          }
        }
        failed.store(true);
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 1; t < std::min(kThreads, paths.size()); ++t) threads.emplace_back(work);
  } catch (...) {
    // Fewer helpers than asked for: the calling thread does the rest.
  }
  work();
  for (std::thread& t : threads) t.join();
  if (first) return std::unexpected(std::move(*first));
  return {};
}

namespace detail {

// rename_path moves with MOVEFILE_WRITE_THROUGH: the call returns once the new name is on the
// disk, which stands in for the folder flush of POSIX.
void flush_renames_in(const std::filesystem::path&) noexcept {}

bool rename_may_pass_later(std::error_code ec) noexcept {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION ||
          ec.value() == ERROR_LOCK_VIOLATION);
}

bool name_taken(std::error_code ec) noexcept {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS);
}

std::vector<std::filesystem::path::string_type> folder_names(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path::string_type> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(winpath::joined<wchar_t>(extended_length(folder).native(), L"*").c_str(),
                                 FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  try {
    do {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(find, &data));
  } catch (...) {
    FindClose(find);
    throw;
  }
  FindClose(find);
  return names;
}

}  // namespace detail

}  // namespace platform
