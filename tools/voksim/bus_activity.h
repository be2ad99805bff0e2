// When each target held the bus, as the bus and the adapter models tell the trace: the
// signal-level targets of the 5380 board note their selection, reselection, disconnection
// and command end; the bus-master firmware reports each target's bus phases. A request's
// connections are its target's spans on the bus while the miniport had the request.
//
// Attached to every run (it takes only phase and device events, which cost little), so
// that the report can hold the times whether or not a trace is written.
#pragma once

#include "sim/trace/trace.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

struct Connection {
    sim::SimTime connected = 0;
    std::optional<sim::SimTime> disconnected;  // empty: still on the bus when the run ended
};

class BusActivity : public sim::TraceSink {
public:
    void event(const sim::TraceEvent& event) override;
    sim::TraceKinds kinds() const override
    {
        return sim::traceKindBit(sim::TraceKind::Phase) | sim::traceKindBit(sim::TraceKind::Device);
    }

    // Spans in which `target` (and, where the model names it, `lun`) was on the bus between
    // `from` and `to`: each span that ends after `from` and begins by `to`, a span already
    // open at `from` from its start.
    std::vector<Connection> connections(std::uint8_t target, std::uint8_t lun, sim::SimTime from,
                                        sim::SimTime to) const;
    // No later call of connections() asks from before `time`: the edges that such calls can no
    // longer reach go, so that a long run keeps only the edges of the requests still open.
    void forgetBefore(sim::SimTime time);
    // The edges held now, over all targets.
    std::size_t edgesHeld() const;

private:
    // A target's arrival on or departure from the bus; kAnyLun where the model names no lun.
    struct Edge {
        sim::SimTime time = 0;
        std::uint8_t lun = 0;
        bool connected = false;
    };
    static constexpr std::uint8_t kAnyLun = 0xFF;
    void add(std::uint8_t target, const Edge& edge);

    // Per target, in time order: a request's spans are found by a search, not a walk over the
    // whole run, so that the report of a long run takes time in proportion to its length.
    // A query walks back from its start only as far as the last departure of its unit, so the
    // edges up to a point where no unit of the target was on the bus are never needed by a
    // query that starts there or later: those points are noted as the edges come.
    struct TargetEdges {
        std::deque<Edge> edges;  // deques: a long run never copies them to grow them
        std::optional<Edge> last;  // the latest edge, kept or forgotten
        std::size_t forgotten = 0;  // edges dropped from the front
        bool anyLunOn = false;  // the latest edge naming no lun was an arrival
        std::bitset<256> lunsOn;  // arrivals of a lun since its departure
        struct Clear {
            std::size_t end;  // edges up to here (counted from the run's first)
            sim::SimTime time;  // the time of the last of them
        };
        std::deque<Clear> clears;  // points where no unit of the target was on the bus
    };
    std::array<TargetEdges, 8> targets_;
};

}  // namespace voksim
