// Hints to the system about how memory will be used.
#pragma once

#include <cstddef>

namespace platform {

// Asks for huge pages behind the whole 2 MiB pages within [data, data + size), before the memory
// is first written: a large buffer filled once then costs one page fault per 2 MiB instead of
// one per 4 KiB. Only a hint, which systems without it ignore.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace platform
