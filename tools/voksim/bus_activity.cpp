/*
 * Turns trace events into a list of edges, where an edge says that a target came onto the bus or
 * left it, and answers queries by pairing edges into spans. Phase events whose name begins with
 * "target" and device events from a single target feed the list. event() appends in arrival order,
 * and connections() depends on that order being by time, because it makes one forward pass.
 */
#include "bus_activity.h"

#include "sim/boards/busmaster/bus_phase_trace.h"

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
    TargetNote{"selected", true},          TargetNote{"reselected", true},        TargetNote{"disconnect", false},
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
        // The address packs the target in bits 0 to 7 and the LUN in bits 8 to 15, so 0x0203 is
        // target 3, LUN 2.
        add({event.time, static_cast<std::uint8_t>(event.address & 0xFF), static_cast<std::uint8_t>((event.address >> 8) & 0xFF),
             phase != sim::boards::BusPhaseCode::BusFree});
        return;
    }
    const std::optional<std::uint8_t> target = targetOfSource(event.source);
    if (!target) return;
    for (const TargetNote& note : kTargetNotes) {
        // These notes carry no LUN, so the edge matches a query for any LUN of the target.
        if (event.name == note.name) add({event.time, *target, std::nullopt, note.connected});
    }
}

void BusActivity::add(const Edge& edge) { edges_.push_back(edge); }

std::vector<Connection> BusActivity::connections(std::uint8_t target, std::uint8_t lun, sim::SimTime from, sim::SimTime to) const
{
    std::vector<Connection> spans;
    std::optional<sim::SimTime> open;
    for (const Edge& edge : edges_) {
        if (edge.time > to) break;
        if (edge.target != target || (edge.lun && *edge.lun != lun)) continue;
        // Further connected edges leave the open span alone: on at 10, on at 20 and off at 30 give
        // one span from 10 to 30.
        if (edge.connected && !open) {
            open = edge.time;
        } else if (!edge.connected && open) {
            if (edge.time > from) spans.push_back({*open, edge.time});
            open.reset();
        }
    }
    if (open) spans.push_back({*open, std::nullopt});
    return spans;
}

}  // namespace voksim
