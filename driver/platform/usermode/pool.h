// Pool memory of the user-mode platform, with fault injection for tests.
#pragma once

#include <cstddef>
#include <functional>

namespace usermode {

// `fail(size)` returning true makes that allocation fail. An empty function clears the fault.
void setPoolFault(std::function<bool(size_t)> fail);

// Whether the fault set above refuses an allocation of `size` bytes (every pool consults it).
bool PoolRequestRefused(size_t size);

// Blocks allocated and not yet freed, for leak checks.
size_t outstandingPoolBlocks();

}  // namespace usermode
