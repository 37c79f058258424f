// The number of processors the system offers to this process.
#pragma once

namespace platform {

// The count the system reports; 0 when it cannot tell.
unsigned processor_count() noexcept;

}  // namespace platform
