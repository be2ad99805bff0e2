/*
 * Keeps the slot table behind at(): pending_ maps an index to a clock event id, and free_ lists
 * the indexes to reuse.
 */
#include "sim/boards/common/model_events.h"

#include <algorithm>

namespace sim::boards {

bool ModelEvents::cancel(Clock::EventId id)
{
    // A free slot holds 0, so searching for id 0 would match one and put its index on free_ twice.
    if (id == 0) return false;
    const auto it = std::find(pending_.begin(), pending_.end(), id);
    if (it == pending_.end()) return false;
    clock_.cancel(id);
    releaseIndex(static_cast<std::uint32_t>(it - pending_.begin()));
    return true;
}

void ModelEvents::cancelAll()
{
    for (std::uint32_t index = 0; index < pending_.size(); ++index) {
        if (pending_[index] == 0) continue;
        clock_.cancel(pending_[index]);
        releaseIndex(index);
    }
}

std::uint32_t ModelEvents::takeIndex()
{
    if (free_.empty()) {
        pending_.push_back(0);
        return static_cast<std::uint32_t>(pending_.size() - 1);
    }
    const std::uint32_t index = free_.back();
    free_.pop_back();
    return index;
}

void ModelEvents::releaseIndex(std::uint32_t index)
{
    pending_[index] = 0;
    free_.push_back(index);
}

}  // namespace sim::boards
