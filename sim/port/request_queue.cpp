/*
 * Keeps the index of ready lines in step with the lines themselves: push, take and release each
 * offer a line again when its front request or busy count changes.
 */
#include "sim/port/request_queue.h"

namespace sim::port {

bool RequestQueue::mayGo(std::uint64_t key, const Line& line) const
{
    if (line.waiting.empty()) return false;
    return key == kPastUnits || !onePerUnit_ || line.atMiniport == 0;
}

void RequestQueue::offer(std::uint64_t key, const Line& line)
{
    if (mayGo(key, line)) ready_.emplace(line.waiting.front().first, key);
}

void RequestQueue::push(std::size_t id, std::optional<UnitKey> unit)
{
    const std::uint64_t key = unit ? std::uint64_t{*unit} : kPastUnits;
    Line& line = lines_[key];
    line.waiting.emplace_back(queuedCount_++, id);
    // A request behind others changes nothing: its line is already indexed by the front one, or
    // its unit is busy.
    if (line.waiting.size() == 1) offer(key, line);
}

std::optional<std::size_t> RequestQueue::next() const
{
    if (ready_.empty()) return std::nullopt;
    return lines_.find(ready_.begin()->second)->second.waiting.front().second;
}

void RequestQueue::take()
{
    if (ready_.empty()) return;
    const std::uint64_t key = ready_.begin()->second;
    ready_.erase(ready_.begin());
    Line& line = lines_.find(key)->second;
    line.waiting.pop_front();
    if (key != kPastUnits) ++line.atMiniport;
    // With one per unit, if unit A queued 0 and 2 and B queued 1, taking 0 leaves 1 next; 2 waits
    // for release.
    offer(key, line);
}

void RequestQueue::release(UnitKey unit)
{
    auto found = lines_.find(unit);
    // A release after clear() ends here, so the unsigned count cannot wrap.
    if (found == lines_.end() || found->second.atMiniport == 0) return;
    Line& line = found->second;
    const bool couldGo = mayGo(unit, line);
    --line.atMiniport;
    if (!couldGo) offer(unit, line);
}

void RequestQueue::clear()
{
    lines_.clear();
    ready_.clear();
}

}  // namespace sim::port
