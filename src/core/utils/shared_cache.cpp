/*
 * Holds the per-thread counter that SharedCache instantiations share, handed out by reference.
 */
#include "utils/shared_cache.hpp"

#include "utils/thread_state.hpp"

namespace quarnel::shared_cache_detail {

namespace {
QUARNEL_THREAD_LOCAL int makes_here_count = 0;
}  // namespace

int& makes_here() noexcept { return makes_here_count; }

}  // namespace quarnel::shared_cache_detail
