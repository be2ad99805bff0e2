// What a device model shows on a bus: a window of registers that answers reads and writes
// of 1, 2 or 4 bytes at an offset from the window's base.
#pragma once

#include <cstdint>

namespace sim {

class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
    virtual void write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
};

}  // namespace sim
