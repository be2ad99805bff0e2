#include "bus_activity.h"

#include "sim/boards/busmaster/bus_phase_trace.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace voksim {

namespace {

// What the signal-level targets note about themselves (sim/scsi/bus), and whether the
// target is on the bus afterwards.
struct TargetNote {
    std::string_view name;
    bool connected;
};
constexpr std::array kTargetNotes{
    TargetNote{"selected", true},          TargetNote{"reselected", true},         TargetNote{"disconnect", false},
    TargetNote{"command complete", false}, TargetNote{"drops off the bus", false}, TargetNote{"bus reset", false},
};

// Accepts the prefix and one digit from 0 to 7: "target3" gives 3, while "target", "target8" and
// "target12" give nullopt and their events are dropped.
std::optional<std::uint8_t> targetOfSource(std::string_view source)
{
    constexpr std::string_view prefix = "target";
    if (source.size() != prefix.size() + 1 || source.substr(0, prefix.size()) != prefix) return std::nullopt;
    const char digit = source.back();
    if (digit < '0' || digit > '7') return std::nullopt;
    return static_cast<std::uint8_t>(digit - '0');
}

}  // namespace

void BusActivity::event(const sim::TraceEvent& event)
{
    if (event.kind == sim::TraceKind::Phase) {
        // Only the bus-master firmware names a target in its phase events.
        if (event.name.rfind("target", 0) != 0) return;
        const auto phase = static_cast<sim::boards::BusPhaseCode>(event.value);
        if (phase == sim::boards::BusPhaseCode::Selection) return;  // not on the bus until it answers
        add(static_cast<std::uint8_t>(event.address & 0xFF),
            {event.time, static_cast<std::uint8_t>((event.address >> 8) & 0xFF),
             phase != sim::boards::BusPhaseCode::BusFree});
        return;
    }
    const std::optional<std::uint8_t> target = targetOfSource(event.source);
    if (!target) return;
    for (const TargetNote& note : kTargetNotes) {
        if (event.name == note.name) add(*target, {event.time, kAnyLun, note.connected});
    }
}

void BusActivity::add(std::uint8_t target, const Edge& edge)
{
    if (target >= targets_.size()) return;
    // An edge that repeats the one before it (the firmware reports every phase of a
    // connection) changes no span: it is not kept, so that a run keeps a few edges a request.
    TargetEdges& t = targets_[target];
    if (t.last && t.last->lun == edge.lun && t.last->connected == edge.connected) return;
    t.edges.push_back(edge);
    t.last = edge;
    if (edge.lun == kAnyLun) {
        t.anyLunOn = edge.connected;
        if (!edge.connected) t.lunsOn.reset();
    } else {
        t.lunsOn.set(edge.lun, edge.connected);
    }
    if (!t.anyLunOn && t.lunsOn.none()) t.clears.push_back({t.forgotten + t.edges.size(), edge.time});
}

void BusActivity::forgetBefore(sim::SimTime time)
{
    for (TargetEdges& t : targets_) {
        std::optional<std::size_t> end;
        for (; !t.clears.empty() && t.clears.front().time <= time; t.clears.pop_front()) end = t.clears.front().end;
        if (!end) continue;
        t.edges.erase(t.edges.begin(), t.edges.begin() + static_cast<std::ptrdiff_t>(*end - t.forgotten));
        t.forgotten = *end;
    }
}

std::size_t BusActivity::edgesHeld() const
{
    std::size_t held = 0;
    for (const TargetEdges& t : targets_) held += t.edges.size();
    return held;
}

std::vector<Connection> BusActivity::connections(std::uint8_t target, std::uint8_t lun, sim::SimTime from,
                                                 sim::SimTime to) const
{
    std::vector<Connection> spans;
    if (target >= targets_.size()) return spans;
    const std::deque<Edge>& edges = targets_[target].edges;
    auto ofUnit = [lun](const Edge& edge) { return edge.lun == kAnyLun || edge.lun == lun; };
    // A span ends at the first departure after its arrival; later arrivals while it lasts
    // change nothing. Spans that ended by `from` are not wanted, so the walk starts at the
    // first edge after `from`, with the span still open there: it began at the earliest
    // arrival since the last departure before that edge.
    auto next = std::upper_bound(edges.begin(), edges.end(), from,
                                 [](sim::SimTime t, const Edge& edge) { return t < edge.time; });
    std::optional<sim::SimTime> open;
    for (auto back = next; back != edges.begin();) {
        --back;
        if (!ofUnit(*back)) continue;
        if (!back->connected) break;
        open = back->time;
    }
    for (; next != edges.end() && next->time <= to; ++next) {
        if (!ofUnit(*next)) continue;
        if (next->connected && !open) {
            open = next->time;
        } else if (!next->connected && open) {
            spans.push_back({*open, next->time});
            open.reset();
        }
    }
    if (open) spans.push_back({*open, std::nullopt});
    return spans;
}

}  // namespace voksim
