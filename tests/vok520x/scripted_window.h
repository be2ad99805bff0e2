// A register fake for the tests that pin an exact register sequence: a 16 KB window that
// answers each read from a per-register script (then a sticky value) and records every access
// with its virtual time. Attached with 8-bit ISA memory cycles, so the time between two
// accesses is one cycle plus whatever the driver stalled in between.
#pragma once

#include "sim/machine/machine.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace v520xtest {

class ScriptedWindow final : public sim::BusDevice {
public:
    struct Access {
        bool write = false;
        std::uint32_t offset = 0;
        std::uint8_t value = 0;
        sim::SimTime time = 0;
        sim::SimTime stallBefore = 0;  // stalled since the previous access (its cycle taken off)
    };

    ScriptedWindow(sim::Machine& machine, std::uint32_t address);
    ~ScriptedWindow() override;

    // Reads of `offset` answer `value` from now on (after any scripted values).
    void set(std::uint32_t offset, std::uint8_t value) { sticky_[offset] = value; }
    // The next reads of `offset` answer these values, in order.
    void script(std::uint32_t offset, std::vector<std::uint8_t> values);
    // Writes to `offset` become what it reads back (a plain read/write register).
    void echo(std::uint32_t offset) { echo_.insert(offset); }

    std::uint32_t read(std::uint32_t offset, unsigned width) override;
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

    // Off: only the per-register counts are kept (for waits of millions of reads).
    void setRecording(bool on) { recording_ = on; }
    sim::SimTime lastAccessTime() const { return lastTime_; }

    const std::vector<Access>& accesses() const { return accesses_; }
    void clear()
    {
        accesses_.clear();
        readCounts_.clear();
        writeCount_ = 0;
    }
    std::size_t reads(std::uint32_t offset) const;
    std::size_t writeCount() const { return writeCount_; }
    std::vector<std::uint8_t> writes(std::uint32_t offset) const;
    // "R3884 W3881=11 S2000 ..." for the accesses from `from` on: R/W with offset (and value
    // for writes), and S<ns> for each stall between two accesses.
    std::string sequence(std::size_t from = 0) const;

private:
    std::uint8_t answer(std::uint32_t offset);

    sim::Machine& machine_;
    std::map<std::uint32_t, std::deque<std::uint8_t>> scripts_;
    std::map<std::uint32_t, std::uint8_t> sticky_;
    std::set<std::uint32_t> echo_;
    std::vector<Access> accesses_;
    std::map<std::uint32_t, std::size_t> readCounts_;
    std::size_t writeCount_ = 0;
    bool recording_ = true;
    sim::SimTime lastTime_ = 0;
};

}  // namespace v520xtest
