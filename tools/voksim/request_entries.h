// The report's entry of each scenario request, made as the request ends rather than after the
// run, so that a long run keeps only the requests still open: its completion is taken from the
// stand-in as it happens, its spans on the bus are read while the bus activity still holds them
// (the activity then forgets what no open request can reach), and the entries go out in
// scenario order. A request that ends with CHECK CONDITION waits for the next command on its
// unit, which may be the REQUEST SENSE that fetches its sense; an entry that ends before an
// earlier request's waits for that one. So what is held at a time is the requests still open,
// those that ended ahead of an older open one, and one CHECK CONDITION per unit.
#pragma once

#include "bus_activity.h"
#include "report.h"
#include "scenario.h"
#include "sense_names.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace voksim {

class RequestEntries {
public:
    // Takes the completions of `port` through its completion observer, for the life of this
    // object; hands each entry to `each`, in scenario order.
    RequestEntries(sim::port::PortDriver& port, const Scenario& scenario, BusActivity& bus, ReportEntry each);
    ~RequestEntries();
    RequestEntries(const RequestEntries&) = delete;
    RequestEntries& operator=(const RequestEntries&) = delete;

    // Scenario request `index` went to the stand-in as request `id` (kNeverIssued: it never
    // went), just now.
    void issued(std::size_t index, std::size_t id);
    // The run ended at `runEnd`: the entries still held go out, those of requests that never
    // completed among them. Every scenario request has been named to issued() by then.
    void finish(sim::SimTime runEnd);

    // Requests completed so far, and the bytes the platform reports as moved by them.
    std::size_t completed() const { return completed_; }
    std::uint64_t bytesMoved() const { return bytesMoved_; }

private:
    struct Ended {
        std::size_t index = 0;
        std::size_t id = 0;
        std::optional<sim::port::Completion> completion;  // none: never completed
        Json connections;  // null: none to report
        std::optional<SenseSummary> ownSense;  // what this REQUEST SENSE brought back
        std::optional<SenseSummary> fetchedSense;  // the sense a later REQUEST SENSE fetched for it
        std::size_t fetchedBy = 0;
    };
    struct Open {
        std::size_t index = 0;
        sim::SimTime issued = 0;
    };
    struct UnitAddress {
        std::size_t adapter;
        UCHAR path, target, lun;
        auto operator<=>(const UnitAddress&) const = default;
    };

    void completion(const sim::port::Completion& c, std::span<const std::uint8_t> buffer);
    void ended(std::size_t index, const sim::port::Completion& c, std::span<const std::uint8_t> buffer);
    Ended endedAt(std::size_t index, std::size_t id, sim::SimTime end) const;
    void emit(std::size_t index, Json entry);
    Json entryOf(const Ended& ended) const;

    sim::port::PortDriver& port_;
    const Scenario& scenario_;
    BusActivity& bus_;
    ReportEntry each_;
    std::map<std::size_t, Open> open_;  // by stand-in id: issued, not completed
    std::map<UnitAddress, Ended> awaitingSense_;  // a CHECK CONDITION, until the next command on its unit
    std::map<std::size_t, Json> ahead_;  // ended before an earlier request, by index
    std::size_t nextIndex_ = 0;  // the next entry to hand out
    // A request that completes in the stand-in's submit (its adapter is out of service) does
    // so before issued() names it: its completion waits here for the name.
    struct Early {
        sim::port::Completion completion;
        std::vector<std::uint8_t> buffer;
    };
    std::vector<Early> early_;
    std::size_t idsNamed_ = 0;  // stand-in ids count submissions from 0
    std::size_t completed_ = 0;
    std::uint64_t bytesMoved_ = 0;
};

}  // namespace voksim
