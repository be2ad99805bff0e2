// The request the bus-master benchmarks queue: a READ(10) of 128 blocks of 512 bytes (64 KB)
// into a scattered buffer.
#pragma once

#include <cstdint>

#include "port/srb.h"
#include "sim/port/port_driver.h"

namespace bench {

constexpr std::uint32_t kBlocksPerRead = 128;
constexpr std::uint32_t kBlockBytes = 512;

inline sim::port::ClientRequest read64k(std::uint8_t target, std::uint32_t lba)
{
    sim::port::ClientRequest request;
    request.targetId = target;
    request.cdb = {0x28,
                   0,
                   static_cast<std::uint8_t>(lba >> 24),
                   static_cast<std::uint8_t>(lba >> 16),
                   static_cast<std::uint8_t>(lba >> 8),
                   static_cast<std::uint8_t>(lba),
                   0,
                   static_cast<std::uint8_t>(kBlocksPerRead >> 8),
                   static_cast<std::uint8_t>(kBlocksPerRead),
                   0};
    request.srbFlags = SRB_FLAGS_DATA_IN;
    request.dataLength = kBlocksPerRead * kBlockBytes;
    request.bufferPlacement = sim::Placement::Scattered;
    // The bus goes to the highest id, as SCSI-2 arbitration does: while the others keep it
    // busy the disk with the lowest id may wait for the whole run, longer than the usual
    // 10 s time-out.
    request.timeOutValue = 3600;
    return request;
}

}  // namespace bench
