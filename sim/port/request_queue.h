// The requests of one adapter that wait for HwStartIo, as the port driver keeps them: one
// first-in first-out line per logical unit, and one for the requests that go to the miniport
// past a busy unit (aborts, resets). When the miniport registered MultipleRequestPerLu FALSE
// a unit with a request at the miniport offers nothing until that request has left; with TRUE
// a unit offers its next request at once.
//
// The request handed out next is always the oldest one that may go, in the order the requests
// were queued. Only the lines that may go now are indexed, by the age of their first request,
// so choosing costs the logarithm of the number of units, whatever the depth of the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace sim::port {

class RequestQueue {
public:
    // path << 16 | target << 8 | lun
    using UnitKey = std::uint32_t;

    // Whether a unit takes one request at a time (MultipleRequestPerLu FALSE).
    void setOnePerUnit(bool onePerUnit) { onePerUnit_ = onePerUnit; }

    // Queues a request behind the others of its unit; `unit` empty: the request does not
    // hold a unit and waits only for its turn.
    void push(std::size_t id, std::optional<UnitKey> unit);
    // The request to start next, if any may go now.
    std::optional<std::size_t> next() const;
    // Takes the request next() named; a request that holds its unit keeps the unit busy until
    // release() of that unit.
    void take();
    // A request taken from this unit's line has left the miniport.
    void release(UnitKey unit);

    // Drops every waiting request and forgets which units are busy.
    void clear();

private:
    // The line of requests that hold no unit.
    static constexpr std::uint64_t kPastUnits = ~std::uint64_t{0};

    struct Line {
        std::deque<std::pair<std::uint64_t, std::size_t>> waiting;  // (queued as, request id)
        unsigned atMiniport = 0;
    };
    bool mayGo(std::uint64_t key, const Line& line) const;
    // Indexes the line by its first request when it may go now.
    void offer(std::uint64_t key, const Line& line);

    std::map<std::uint64_t, Line> lines_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> ready_;  // (first request queued as, line key)
    std::uint64_t queuedCount_ = 0;
    bool onePerUnit_ = true;
};

}  // namespace sim::port
