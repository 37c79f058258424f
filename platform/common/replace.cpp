// The replacement of a state file through a flushed temporary file, the same on both systems;
// only the durability of the rename itself is each system's own.
#include "replace.hpp"

#include "platform/entry.hpp"
#include "platform/fs.hpp"

namespace platform {

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary,
                                                 std::span<const std::uint8_t> bytes) noexcept {
  auto file = File::create(temporary, FinalLink::Refuse);
  if (!file) return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, file.error()});
  std::error_code written = file->write_all(bytes);
  if (!written) written = file->sync();
  if (const std::error_code closed = file->close(); !written) written = closed;
  if (written) {
    // Only a file this call made is removed; whatever stood in the way of creating it stays.
    (void)remove_entry(temporary);
    return std::unexpected(ReplaceFailure{ReplaceStep::Temporary, written});
  }
  if (const std::error_code ec = rename_path(temporary, target))
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, ec});
  // The new file is in place by now whatever the folder's flush says.
  detail::flush_renames_in(target);
  return {};
}

}  // namespace platform
