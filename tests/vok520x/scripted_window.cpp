// The register fake.
#include "scripted_window.h"

#include <cstdio>

namespace v520xtest {

namespace {
// Answers register accesses from prepared values and logs them, so that a test can compare the
// driver's exact sequence as text. The machine calls read and write, answer picks the value for a
// read, and script, set and echo supply it. Time stamps come from the machine clock, and the bus
// cost below is taken off the gap between two accesses to leave the stall.
constexpr sim::SimTime kCycle = sim::busCycleCost(sim::BusCycle::IsaMemory8);
}

ScriptedWindow::ScriptedWindow(sim::Machine& machine, std::uint32_t address) : machine_(machine)
{
    machine_.memory().attach(
        address, 0x4000, *this,
        sim::WindowCycles{sim::BusCycle::IsaMemory8, sim::BusCycle::IsaMemory8, sim::BusCycle::IsaMemory8}, "scripted");
}

ScriptedWindow::~ScriptedWindow() { machine_.memory().detach(*this); }

void ScriptedWindow::script(std::uint32_t offset, std::vector<std::uint8_t> values)
{
    auto& queue = scripts_[offset];
    queue.insert(queue.end(), values.begin(), values.end());
}

std::uint8_t ScriptedWindow::answer(std::uint32_t offset)
{
    auto script = scripts_.find(offset);
    // Scripted values go first, then the sticky one, then 0. The test for empty matters because a
    // used-up queue stays in the map.
    if (script != scripts_.end() && !script->second.empty()) {
        const std::uint8_t value = script->second.front();
        script->second.pop_front();
        return value;
    }
    auto sticky = sticky_.find(offset);
    return sticky != sticky_.end() ? sticky->second : 0;
}

std::uint32_t ScriptedWindow::read(std::uint32_t offset, unsigned width)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // A wide read takes its bytes from the same offset, low byte first: a script of 0x34, 0x12
        // read with width 2 gives 0x1234.
        const std::uint8_t byte = answer(offset);
        const sim::SimTime now = machine_.clock().now();
        ++readCounts_[offset];
        lastTime_ = now;
        if (recording_) {
            const sim::SimTime stall = accesses_.empty() || i > 0 ? 0 : now - accesses_.back().time - kCycle * width;
            accesses_.push_back(Access{false, offset, byte, now, stall});
        }
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

void ScriptedWindow::write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    for (unsigned i = 0; i < width; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * i));
        const sim::SimTime now = machine_.clock().now();
        lastTime_ = now;
        ++writeCount_;
        if (recording_) {
            const sim::SimTime stall = accesses_.empty() || i > 0 ? 0 : now - accesses_.back().time - kCycle * width;
            accesses_.push_back(Access{true, offset, byte, now, stall});
        }
        // An echoed value is seen once the script for that offset has run out.
        if (echo_.count(offset) != 0) sticky_[offset] = byte;
    }
}

std::size_t ScriptedWindow::reads(std::uint32_t offset) const
{
    auto count = readCounts_.find(offset);
    return count != readCounts_.end() ? count->second : 0;
}

std::vector<std::uint8_t> ScriptedWindow::writes(std::uint32_t offset) const
{
    std::vector<std::uint8_t> values;
    for (const Access& a : accesses_) {
        if (a.write && a.offset == offset) values.push_back(a.value);
    }
    return values;
}

std::string ScriptedWindow::sequence(std::size_t from) const
{
    std::string text;
    char item[32];
    for (std::size_t i = from; i < accesses_.size(); ++i) {
        const Access& a = accesses_[i];
        // A stall before the first item is left out, as it belongs to the gap after the accesses
        // that were skipped.
        if (i > from && a.stallBefore > 0) {
            std::snprintf(item, sizeof item, "S%lld ", static_cast<long long>(a.stallBefore));
            text += item;
        }
        if (a.write) {
            std::snprintf(item, sizeof item, "W%04X=%02X ", a.offset, a.value);
        } else {
            std::snprintf(item, sizeof item, "R%04X ", a.offset);
        }
        text += item;
    }
    // Drops the trailing blank; pop_back on an empty string is undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace v520xtest
