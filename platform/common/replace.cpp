// The replacement of a state file through a flushed temporary file, the same on both systems;
// only the durability of the rename itself, and how a folder is listed, are each system's own.
#include "replace.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <thread>

#include "platform/clock.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;
using Name = fs::path::string_type;
using Char = Name::value_type;

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
// A temporary file lives from its creation to its rename: a moment, or as long as a flush
// takes on a disk that stalls. One last written longer ago than this is what a crash left.
constexpr std::uint64_t kLeftoverAge = 24ull * 3600 * 1'000'000'000;
// Another attempt is made only when a name is taken, which a leftover of an earlier process
// with the same id and the same random part would need; a few attempts are plenty.
constexpr int kNameAttempts = 8;
// Readers hold a state file open for as long as it takes to read a few kilobytes; some forty
// tries, about two seconds, outlast any of them, and a target that stays refused fails.
constexpr int kRenameAttempts = 40;

Name& append_ascii(Name& name, std::string_view text) {
  for (const char c : text) name.push_back(static_cast<Char>(c));
  return name;
}

// Different in every call, within a process and across processes: the clock, a counter, the
// process id and where this program was loaded go through a 64-bit mix (splitmix64's).
std::uint64_t random_part() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(system_time_nanos());
  x ^= (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
  x ^= static_cast<std::uint64_t>(current_process_id()) << 32;
  x ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter));
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// "<target's name>.<process id>-<16 hex digits>.tmp"
Name temporary_name(const Name& target_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tail = "." + std::to_string(current_process_id()) + "-";
  const std::uint64_t r = random_part();
  for (std::size_t i = kRandomDigits; i-- > 0;) tail.push_back(kHex[(r >> (4 * i)) & 0xF]);
  tail += kSuffix;
  Name name = target_name;
  return append_ascii(name, tail);
}

bool is_temporary_name_of(const Name& target_name, const Name& name) {
  if (name.size() <= target_name.size() || name.compare(0, target_name.size(), target_name) != 0) return false;
  std::size_t i = target_name.size();
  const auto at = [&](std::size_t k) { return k < name.size() ? name[k] : Char(0); };
  if (at(i++) != Char('.')) return false;
  const std::size_t digits = i;
  while (at(i) >= Char('0') && at(i) <= Char('9')) ++i;
  if (i == digits || at(i++) != Char('-')) return false;
  for (std::size_t k = 0; k < kRandomDigits; ++k, ++i) {
    const Char c = at(i);
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
  }
  Name suffix;
  return name.substr(i) == append_ascii(suffix, kSuffix);
}

// The rename over the target, tried again for a while when the target is held open for a moment.
std::error_code rename_into_place(const fs::path& temporary, const fs::path& target) noexcept {
  std::chrono::milliseconds pause{1};
  std::error_code ec;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    ec = rename_path(temporary, target);
    if (!ec || !detail::rename_may_pass_later(ec)) return ec;
    // A folder in the target's place stays one however long this waits.
    if (const auto info = entry_info(target); info && info->directory) return ec;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(64));
  }
  return ec;
}

// Writes and flushes `bytes` into the file just made, removing it again when that fails.
std::error_code fill(File& file, const fs::path& temporary, std::span<const std::uint8_t> bytes) noexcept {
  std::error_code written = file.write_all(bytes);
  if (!written) written = file.sync();
  if (const std::error_code closed = file.close(); !written) written = closed;
  if (written) remove_quietly(temporary);
  return written;
}

// Removes the temporary files of `target` that crashed saves left behind. A fresh one may
// belong to a save under way in another launcher and stays; so does one whose time lies
// ahead of the clock, which was set back since.
void clear_leftovers(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const Name target_name = target.filename().native();
  const std::int64_t now = system_time_nanos();
  if (now < 0 || static_cast<std::uint64_t>(now) < kLeftoverAge) return;
  const std::uint64_t before = static_cast<std::uint64_t>(now) - kLeftoverAge;
  for (const Name& name : detail::folder_names(folder)) {
    if (!is_temporary_name_of(target_name, name)) continue;
    const fs::path entry = folder / fs::path(name);
    // Only files are ours; a folder or a link of such a name was put there by someone else.
    const auto info = entry_info(entry);
    if (!info || info->directory || info->name_surrogate) continue;
    const auto stamp = file_stamp(entry);
    if (stamp && stamp->mtime < before) remove_quietly(entry);
  }
}

std::expected<void, ReplaceFailure> replace_through_own_name(const fs::path& target,
                                                             std::span<const std::uint8_t> bytes) {
  const Name target_name = target.filename().native();
  fs::path temporary;
  std::expected<File, std::error_code> file = std::unexpected(std::error_code{});
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = target;
    temporary.replace_filename(fs::path(temporary_name(target_name)));
    file = File::create_new(temporary, FinalLink::Refuse);
    if (file || !detail::name_taken(file.error())) break;
  }
  if (!file) return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, file.error(), temporary});
  if (const std::error_code ec = fill(*file, temporary, bytes))
    return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, ec, temporary});
  if (const std::error_code ec = rename_into_place(temporary, target)) {
    // No later save uses this name again: left here, it would only wait to be cleared.
    remove_quietly(temporary);
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, ec, temporary});
  }
  // The new file is in place by now whatever the folder's flush says.
  detail::flush_renames_in(target);
  try {
    clear_leftovers(target);
  } catch (const std::bad_alloc&) {
    // The save itself is done; the leftovers wait for the next one.
  }
  return {};
}

std::expected<void, ReplaceFailure> replace_through_fixed_name(const fs::path& target, const fs::path& temporary,
                                                               std::span<const std::uint8_t> bytes) {
  // Whatever stands at the name goes first, as a name: a hard link there would otherwise be
  // written through to its other file, and a link or a folder would fail every save from now on.
  if (const std::error_code ec = remove_tree(temporary))
    return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, ec, temporary});
  auto file = File::create_new(temporary, FinalLink::Refuse);
  if (!file) return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, file.error(), temporary});
  if (const std::error_code ec = fill(*file, temporary, bytes))
    return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, ec, temporary});
  // After a failed rename the file stays: the next save removes it before it writes.
  if (const std::error_code ec = rename_into_place(temporary, target))
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, ec, temporary});
  detail::flush_renames_in(target);
  return {};
}

ReplaceFailure out_of_memory() noexcept {
  return ReplaceFailure{ReplaceStep::Temporary, std::make_error_code(std::errc::not_enough_memory), {}};
}

}  // namespace

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes) noexcept {
  try {
    return replace_through_own_name(target, bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary,
                                                 std::span<const std::uint8_t> bytes) noexcept {
  try {
    return replace_through_fixed_name(target, temporary, bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace platform
