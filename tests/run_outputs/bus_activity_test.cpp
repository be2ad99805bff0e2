// A request's spans on the bus, from what the targets and the bus-master firmware tell the
// trace.
#include "bus_activity.h"

#include "sim/boards/busmaster/bus_phase_trace.h"

#include <gtest/gtest.h>

#include <random>

namespace voksim {
namespace {

using sim::TraceEvent;
using sim::TraceKind;
using sim::boards::BusPhaseCode;

// Feeds hand-made trace events to BusActivity and compares the connections it reports for a
// target, a logical unit and a time window with expected spans. Events come from two builders:
// this one writes a device note, which names no logical unit, and firmwarePhase writes a phase
// that names one. Fixed sequences pin down what opens and ends a connection, while a seeded random
// sequence is checked against walkedSpans, a simple second way to the same answer. Events go in by
// rising time. The last tests also call forgetBefore, after which queries start no earlier than
// the time given to it.
TraceEvent targetNote(sim::SimTime time, int target, const char* what)
{
    return {time, TraceKind::Device, "target" + std::to_string(target), what, 0, 0, 0, ""};
}

// The unit and target share one number, with the unit above the low eight bits: lun 1 on target 4
// gives 0x104. The phase goes in twice, as its code and as its name.
TraceEvent firmwarePhase(sim::SimTime time, int target, int lun, BusPhaseCode phase)
{
    return {time,
            TraceKind::Phase,
            "adapter0.scsi",
            "target" + std::to_string(target),
            static_cast<std::uint64_t>(lun) << 8 | static_cast<std::uint64_t>(target),
            static_cast<std::uint32_t>(phase),
            0,
            busPhaseName(phase)};
}

// Reduces connections to pairs that can be compared. An end of -1 means still connected; it cannot
// be mistaken for a time, since the tests' times are not negative.
std::vector<std::pair<sim::SimTime, sim::SimTime>> spans(const std::vector<Connection>& connections)
{
    std::vector<std::pair<sim::SimTime, sim::SimTime>> out;
    for (const Connection& c : connections) out.emplace_back(c.connected, c.disconnected.value_or(-1));
    return out;
}

using Spans = std::vector<std::pair<sim::SimTime, sim::SimTime>>;

TEST(BusActivity, SignalLevelTargetsConnectAtSelectionAndReselection)
{
    BusActivity bus;
    for (const TraceEvent& e :
         {targetNote(100, 2, "selected"), targetNote(300, 2, "disconnect"), targetNote(900, 2, "reselected"),
          targetNote(1500, 2, "command complete"), targetNote(2000, 3, "selected"), targetNote(2100, 3, "bus reset"),
          targetNote(2500, 2, "selected")}) {
        bus.event(e);
    }
    // The notes name no unit, yet a query for lun 0 finds them. The selection at 2500 lies after
    // the window's end at 1600 and is left out.
    EXPECT_EQ(spans(bus.connections(2, 0, 50, 1600)), (Spans{{100, 300}, {900, 1500}}));
    EXPECT_EQ(spans(bus.connections(3, 0, 1600, 2200)), (Spans{{2000, 2100}})) << "a reset ends the connection";
    EXPECT_EQ(spans(bus.connections(2, 0, 2400, 2600)), (Spans{{2500, -1}})) << "still on the bus at the end";
    // The window starts at 1500, exactly when the second span ends, so the comparison with the
    // start is strict.
    EXPECT_EQ(spans(bus.connections(2, 0, 1500, 2400)), Spans{})
        << "a span that ended when the request started is not its";
}

TEST(BusActivity, FirmwarePhasesCountFromTheTargetsAnswerAndKeepLogicalUnitsApart)
{
    BusActivity bus;
    for (const TraceEvent& e :
         {firmwarePhase(100, 1, 0, BusPhaseCode::Selection), firmwarePhase(104, 1, 0, BusPhaseCode::MessageOut),
          firmwarePhase(105, 1, 0, BusPhaseCode::Command), firmwarePhase(110, 1, 0, BusPhaseCode::BusFree),
          firmwarePhase(120, 1, 1, BusPhaseCode::Selection), firmwarePhase(124, 1, 1, BusPhaseCode::MessageOut),
          firmwarePhase(130, 1, 1, BusPhaseCode::BusFree), firmwarePhase(500, 1, 0, BusPhaseCode::Reselection),
          firmwarePhase(504, 1, 0, BusPhaseCode::DataIn), firmwarePhase(600, 1, 0, BusPhaseCode::Status),
          firmwarePhase(602, 1, 0, BusPhaseCode::BusFree), firmwarePhase(700, 4, 0, BusPhaseCode::Selection),
          firmwarePhase(250700, 4, 0, BusPhaseCode::BusFree)}) {
        bus.event(e);
    }
    // Selection at 100 opens nothing; MessageOut at 104 does, and Command at 105 only continues it
    // until BusFree at 110. Reselection, in contrast, opens a span at once, at 500. Unit 1's edges
    // from 120 to 130 fall in the same window and must not show here.
    EXPECT_EQ(spans(bus.connections(1, 0, 90, 700)), (Spans{{104, 110}, {500, 602}}));
    EXPECT_EQ(spans(bus.connections(1, 1, 90, 700)), (Spans{{124, 130}}));
    // Between the selection at 700 and the bus going free at 250700 there is no other phase, so no
    // span opens.
    EXPECT_EQ(spans(bus.connections(4, 0, 690, 300000)), Spans{}) << "a selection nobody answers is no connection";
}

// The spans as a plain walk over every edge from the start of the run finds them: the
// answer the search over each target's edges must give.
struct WalkedEdge {
    sim::SimTime time;
    // Empty for an edge from a target note, which counts for whichever unit is asked about.
    std::optional<int> lun;
    bool connected;
};

// Edges must be in time order, since the walk stops at the first one after `to`. With a connection
// from 10 to 20, a window of 12 to 15 gives {10, -1}, because the end is not yet seen; 12 to 20
// gives {10, 20}; and a window starting at 20 gives nothing.
Spans walkedSpans(const std::vector<WalkedEdge>& edges, int lun, sim::SimTime from, sim::SimTime to)
{
    Spans out;
    std::optional<sim::SimTime> open;
    for (const WalkedEdge& edge : edges) {
        if (edge.time > to) break;
        if (edge.lun && *edge.lun != lun) continue;
        // A connect while one is open changes nothing, so a span keeps its earliest time. A
        // disconnect with none open is passed over too.
        if (edge.connected && !open) {
            open = edge.time;
        } else if (!edge.connected && open) {
            if (edge.time > from) out.emplace_back(*open, edge.time);
            open.reset();
        }
    }
    if (open) out.emplace_back(*open, -1);
    return out;
}

// Repeated phases, logical units interleaved and the signal-level notes that name no unit,
// so that a request's start falls inside spans, between repeats and among other units' edges;
// given to `bus` as they are made.
std::vector<WalkedEdge> randomEdges(BusActivity& bus, int count)
{
    // The seed is fixed and mt19937's sequence is set by the C++ standard, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<WalkedEdge> edges;
    // Selection is left out on purpose of the comparison: the edge recorded below counts each
    // phase but BusFree as connected, while BusActivity does not open a span on Selection.
    const BusPhaseCode phases[] = {BusPhaseCode::Command, BusPhaseCode::DataIn, BusPhaseCode::Status,
                                   BusPhaseCode::BusFree};
    sim::SimTime time = 0;
    for (int i = 0; i < count; ++i) {
        // Steps of 1 to 3 make the times strictly rising, so no two edges share an instant.
        time += 1 + static_cast<sim::SimTime>(random() % 3);
        if (random() % 5 == 0) {
            const bool connected = random() % 2 == 0;
            bus.event(targetNote(time, 1, connected ? "reselected" : "disconnect"));
            edges.push_back({time, std::nullopt, connected});
        } else {
            const int lun = static_cast<int>(random() % 2);
            const BusPhaseCode phase = phases[random() % 4];
            bus.event(firmwarePhase(time, 1, lun, phase));
            edges.push_back({time, lun, phase != BusPhaseCode::BusFree});
        }
    }
    return edges;
}

TEST(BusActivity, SpansFoundFromAnyStartMatchAWalkFromTheBeginning)
{
    BusActivity bus;
    const std::vector<WalkedEdge> edges = randomEdges(bus, 400);
    const sim::SimTime time = edges.back().time;
    for (int lun = 0; lun < 2; ++lun) {
        for (sim::SimTime from = 0; from <= time; from += 7) {
            // The windows are a single instant, a short one, a longer one and one reaching past
            // the last edge, where nothing is cut off at the end.
            for (sim::SimTime to : {from, from + 3, from + 40, time + 1}) {
                ASSERT_EQ(spans(bus.connections(1, static_cast<std::uint8_t>(lun), from, to)),
                          walkedSpans(edges, lun, from, to))
                    << "lun " << lun << " from " << from << " to " << to;
            }
        }
    }
    EXPECT_EQ(spans(bus.connections(2, 0, 0, time)), Spans{}) << "another target's edges are not this one's";
}

TEST(BusActivity, ForgettingTheEdgesBeforeTheOldestOpenRequestChangesNoLaterAnswer)
{
    // Requests start in time order, each asks once it ends, and the edges before the oldest
    // start still to ask about go: every answer must be the one the whole run gives.
    BusActivity bus;
    const std::vector<WalkedEdge> edges = randomEdges(bus, 4000);
    const sim::SimTime time = edges.back().time;
    const std::size_t held = bus.edgesHeld();
    for (sim::SimTime from = 0; from <= time; from += 5) {
        // Forgetting comes before the queries, and they start at the same `from`. A connection
        // opened earlier and still open must keep its original start, which the walk over the full
        // list still knows.
        bus.forgetBefore(from);
        for (int lun = 0; lun < 2; ++lun) {
            for (sim::SimTime to : {from, from + 3, from + 40, time + 1}) {
                ASSERT_EQ(spans(bus.connections(1, static_cast<std::uint8_t>(lun), from, to)),
                          walkedSpans(edges, lun, from, to))
                    << "lun " << lun << " from " << from << " to " << to;
            }
        }
    }
    // `held` was taken before anything was forgotten; by the last step less than a fiftieth of it
    // may remain.
    EXPECT_LT(bus.edgesHeld(), held / 50) << "the run's edges are forgotten as it goes";
}

TEST(BusActivity, AnEdgeRepeatingAForgottenOneIsStillNoNewEdge)
{
    BusActivity bus;
    bus.event(firmwarePhase(100, 1, 0, BusPhaseCode::DataIn));
    bus.event(firmwarePhase(110, 1, 0, BusPhaseCode::BusFree));
    bus.forgetBefore(200);
    // Both edges are gone, but that the unit was last seen off the bus must be remembered.
    // Otherwise the BusFree at 300 would count as a new edge.
    EXPECT_EQ(bus.edgesHeld(), 0u);
    bus.event(firmwarePhase(300, 1, 0, BusPhaseCode::BusFree));
    EXPECT_EQ(bus.edgesHeld(), 0u);
    bus.event(firmwarePhase(400, 1, 0, BusPhaseCode::Status));
    // The Status phase at 400 does change the state, so it opens a span even though the edges
    // before it were dropped.
    EXPECT_EQ(spans(bus.connections(1, 0, 200, 500)), (Spans{{400, -1}}));
}

}  // namespace
}  // namespace voksim
