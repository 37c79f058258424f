// What replace_file, the same on both systems, asks of each system's back end.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform::detail {

// Makes the renames done in the folder of `target` durable.
void flush_renames_in(const std::filesystem::path& target) noexcept;

// Whether a refused rename may pass when tried again in a moment: on Windows, a file that is
// open (a reader, the rename of another process) cannot be replaced for as long.
bool rename_may_pass_later(std::error_code ec) noexcept;

// Whether an exclusive creation failed because the name is taken.
bool name_taken(std::error_code ec) noexcept;

// The names of the entries of `folder`, "." and ".." left out; none when it cannot be listed.
// Throws only std::bad_alloc.
std::vector<std::filesystem::path::string_type> folder_names(const std::filesystem::path& folder);

}  // namespace platform::detail
