// What replace_file, the same on both systems, asks of each system's back end.
#pragma once

#include <filesystem>

namespace platform::detail {

// Makes the renames done in the folder of `target` durable.
void flush_renames_in(const std::filesystem::path& target) noexcept;

}  // namespace platform::detail
