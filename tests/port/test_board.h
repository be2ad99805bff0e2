// A tiny adapter for the stand-in's tests: a few byte registers in one window, an interrupt
// line, and a command that keeps the board busy for busyTime and then raises the interrupt
// until it is acknowledged. Every access is logged.
#pragma once

#include "sim/machine/bus_device.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/machine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace porttest {

enum TestBoardRegister : std::uint32_t {
    TB_STATUS = 0,  // read: TB_STATUS_BUSY, TB_STATUS_INTERRUPT
    TB_COMMAND = 1,  // write: start a command
    TB_ACK = 2,  // write: drop the interrupt
    TB_SCRATCH = 3,  // plain byte storage
    TB_WIDE = 4,  // 16-bit storage (offsets 4 and 5)
};

constexpr std::uint8_t TB_STATUS_BUSY = 0x01;
constexpr std::uint8_t TB_STATUS_INTERRUPT = 0x02;
constexpr std::uint32_t kTestBoardLength = 0x100;

struct BoardAccess {
    bool write = false;
    std::uint32_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    bool operator==(const BoardAccess&) const = default;
};

class TestBoard : public sim::BusDevice {
public:
    TestBoard(sim::Machine& machine, unsigned line) : machine_(machine), line_(machine.interrupts(), line) {}

    std::uint32_t read(std::uint32_t offset, unsigned width) override;
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

    sim::SimTime busyTime = 10 * sim::kMicrosecond;
    std::uint32_t commands = 0;
    std::vector<BoardAccess> log;

private:
    void updateInterrupt() { line_.set(interrupt_); }

    sim::Machine& machine_;
    sim::InterruptLine line_;
    bool busy_ = false;
    bool interrupt_ = false;
    std::array<std::uint8_t, kTestBoardLength> bytes_{};
};

}  // namespace porttest
