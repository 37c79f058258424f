// Files of the operating system: a handle for reading and writing, and the size and last-write
// time of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

// Size and last-write time of a file; mtime in nanoseconds since 1970-01-01 UTC, 0 before.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool operator==(const FileStamp&) const = default;
};

// The mtime of a Windows FILETIME (100 ns intervals since 1601-01-01 UTC): 0 before 1970,
// saturated at the largest value for times past the year 2554.
constexpr std::uint64_t mtime_from_filetime(std::int64_t filetime) noexcept {
  constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
  if (filetime < kUnixEpoch) return 0;
  const auto d = static_cast<std::uint64_t>(filetime - kUnixEpoch);
  const std::uint64_t seconds = d / 10'000'000;
  const std::uint64_t rest = (d % 10'000'000) * 100;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (seconds > (kMax - rest) / 1'000'000'000) return kMax;
  return seconds * 1'000'000'000 + rest;
}

// The stamp of `path`, following links.
[[nodiscard]] std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path) noexcept;

using StampResult = std::expected<FileStamp, std::error_code>;

// The stamps of several entries of one folder: out[i] is what file_stamp(folder / names[i])
// gives, names[i] being one UTF-8 name without a separator. The folder is opened once and its entries are queried
// relative to it (POSIX), or read in one listing (Windows), which costs a fraction of one full-path query per file; an
// entry the listing cannot answer for by itself (a link, a folder, another letter case) is asked for by its full path.
// `out` must have as many elements as `names`.
void folder_stamps(const std::filesystem::path& folder, std::span<const std::string_view> names,
                   std::span<StampResult> out) noexcept;

// Whether opening a path may follow a link that the path itself names. Refuse opens the entry
// only when it is no link: files of the engine's own folder are opened so, so that a link
// planted there cannot redirect a write, or a read, to another place.
enum class FinalLink { Follow, Refuse };

// An open file. Reads and writes go straight to the system, without buffering.
class File {
 public:
  // Opens for reading. On Windows others may read, write, rename and delete the file meanwhile,
  // so hashing a file never stands in the way of the game or of another tool.
  [[nodiscard]] static std::expected<File, std::error_code> open_read(const std::filesystem::path& path,
                                                                      FinalLink link = FinalLink::Follow) noexcept;
  // Creates the file, or truncates it when it exists, for writing.
  [[nodiscard]] static std::expected<File, std::error_code> create(const std::filesystem::path& path,
                                                                   FinalLink link = FinalLink::Follow) noexcept;
  // Creates a new file for writing; fails when anything of that name exists already.
  [[nodiscard]] static std::expected<File, std::error_code> create_new(const std::filesystem::path& path,
                                                                       FinalLink link = FinalLink::Follow) noexcept;
  // Opens an existing file for writing at its end; a missing file is an error, not created.
  [[nodiscard]] static std::expected<File, std::error_code> open_append(const std::filesystem::path& path,
                                                                        FinalLink link = FinalLink::Follow) noexcept;

  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // A file whose close error matters (one just written) is closed by its owner first; here
  // nobody is left to tell.
  ~File() { (void)close(); }

  // Reads at most buffer.size() bytes; 0 means the end of the file. A read interrupted by a
  // signal is an error like any other: there is no retry.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) noexcept;
  // Writes all of `bytes`, or fails.
  [[nodiscard]] std::error_code write_all(std::span<const std::uint8_t> bytes) noexcept;
  // Moves the position to `offset` bytes from the start of the file.
  [[nodiscard]] std::error_code seek(std::uint64_t offset) noexcept;
  // Waits until what was written has reached the disk (fsync, FlushFileBuffers), so that a
  // rename that follows never makes current a file whose bytes a power loss could still lose.
  [[nodiscard]] std::error_code sync() noexcept;
  // Closes the handle; reports what the system says on closing (a late write error, say).
  [[nodiscard]] std::error_code close() noexcept;

 private:
  // A POSIX descriptor or a Windows HANDLE; -1 is invalid on both.
  static constexpr std::intptr_t kInvalid = -1;
  explicit File(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = kInvalid;
};

inline File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();  // as in the destructor: a write whose close error matters is closed first
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

// Brings the bytes of an existing file to the disk. The file stays as it is; on Windows it is
// opened for writing for that moment, which the system's flush call needs.
[[nodiscard]] std::error_code flush_file(const std::filesystem::path& path) noexcept;

struct FlushFailure {
  std::filesystem::path path;
  std::error_code error;
};

// Brings the bytes of every file of `paths` to the disk, in one batch: on Linux one syncfs per
// file system the files lie on, elsewhere a flush per file from a few threads. The first
// failure met is returned.
[[nodiscard]] std::expected<void, FlushFailure> flush_files(std::span<const std::filesystem::path> paths) noexcept;

// Which step of replace_file failed: the temporary file (creating, writing or flushing it) or
// the rename over the target.
enum class ReplaceStep { Temporary, Rename };

struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Temporary;
  std::error_code error;
  // The temporary file of the save, for the message of a failure; empty when memory ran out.
  std::filesystem::path temporary;
};

// Puts `bytes` in the place of `target` so that a crash, a power loss, a full disk or another
// process saving the same file at the same time leaves either the whole previous file or one
// whole new one: the bytes go to a temporary file of this call's own in the target's folder,
// "<target's name>.<process id>-<16 hex digits>.tmp", created only when that name is free, are
// flushed to the disk, and a rename then replaces the target. A failed temporary file is
// removed again, after a failed rename too. After a save, the target's temporary files that a
// crash left (last written more than a day ago) are removed; a fresh one may be another
// process's save under way and stays. The target's folder must exist. A link at the target is
// replaced as a name, never written through.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes) noexcept;

// The same through the fixed name `temporary` in the target's folder, for files whose writers
// take turns under a lock of their own. Whatever stands at `temporary` (a file, a hard or
// symbolic link, a folder with everything in it) is removed as a name first, never opened or
// entered, and the file is then created only when the name is free. After a failed rename it
// stays, until the next save removes it.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                               const std::filesystem::path& temporary,
                                                               std::span<const std::uint8_t> bytes) noexcept;

}  // namespace platform
