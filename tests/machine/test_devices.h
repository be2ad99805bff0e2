// Small bus devices for the machine tests.
#pragma once

#include "sim/machine/bus_device.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim::test {

// Backs a bus window with a flat byte array and logs accesses in order, so that a test can preset
// registers, let code run and compare what arrived with a list of expected entries through the
// defaulted equality.
struct Access {
    bool write = false;
    std::uint32_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    bool operator==(const Access&) const = default;
};

// Registers that behave as little-endian memory and remember every access.
class RecordingDevice : public BusDevice {
public:
    std::uint32_t read(std::uint32_t offset, unsigned width) override
    {
        std::uint32_t value = 0;
        // Indices wrap at 0x4000: a two-byte read at 0x3FFF takes its high byte from bytes[0].
        for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{bytes[(offset + i) % bytes.size()]} << (8 * i);
        log.push_back({false, offset, width, value});
        return value;
    }
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override
    {
        for (unsigned i = 0; i < width; ++i)
            bytes[(offset + i) % bytes.size()] = static_cast<std::uint8_t>(value >> (8 * i));
        log.push_back({true, offset, width, value});
    }

    std::array<std::uint8_t, 0x4000> bytes{};
    std::vector<Access> log;
};

}  // namespace sim::test
