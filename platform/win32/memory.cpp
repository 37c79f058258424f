// Memory hints on Windows: large pages need a privilege that a game launcher does not hold, so
// there is nothing to ask for.
#include "platform/memory.hpp"

namespace platform {

void advise_huge_pages(void*, std::size_t) noexcept {}

}  // namespace platform
