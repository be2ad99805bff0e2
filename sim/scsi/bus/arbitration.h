// Bus-free detection and arbitration priority, as every SCSI-2 device that arbitrates sees
// them: a device may start arbitrating once it has seen the bus free (neither BSY nor SEL)
// for a bus free delay, and it must assert BSY within a bus set delay of the last moment it
// saw the bus free. Two devices that saw the same bus free therefore arbitrate together,
// and after the arbitration delay the one with the highest id on the data lines wins.
#pragma once

#include "sim/scsi/bus/scsi_bus.h"

#include <cstdint>

namespace sim::scsi {

class BusFreeWatch {
public:
    // Call after every change of the bus, including the device's own drives.
    void observe(const ScsiBus& bus, SimTime now)
    {
        bool isFree = bus.isFree();
        if (isFree && !free_) freeSince_ = now;
        if (!isFree && free_) busySince_ = now;
        free_ = isFree;
    }
    bool free() const { return free_; }
    SimTime freeSince() const { return freeSince_; }
    // When the device may start arbitrating if the bus stays free (kNever when it is busy).
    SimTime earliestArbitration() const { return free_ ? freeSince_ + timing::kBusFreeDelay : kNever; }
    bool mayArbitrate(const ScsiBus& bus, SimTime now) const
    {
        if (bus.asserted(signal::SEL) || bus.asserted(signal::RST)) return false;
        if (free_) return now - freeSince_ >= timing::kBusFreeDelay;
        // Someone else began arbitrating on the same bus free: join within the bus set delay.
        return busySince_ - freeSince_ >= timing::kBusFreeDelay && now - busySince_ <= timing::kBusSetDelay;
    }

private:
    bool free_ = true;
    SimTime freeSince_ = 0;
    SimTime busySince_ = 0;
};

// True when the data lines carry the id bit of a device with a higher priority than `id`.
inline bool higherIdPresent(std::uint8_t ids, unsigned id)
{
    return (ids & static_cast<std::uint8_t>(0xFFu << (id + 1))) != 0;
}

}  // namespace sim::scsi
