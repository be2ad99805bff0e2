// The requests of a life: what the class drivers send and when, aimed mostly at the devices
// that are there and sometimes at addresses where nothing is.
#pragma once

#include "byte_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace vokfuzz {

struct LifeDevice {
    unsigned id = 0;
    unsigned lun = 0;
    bool tape = false;
    std::uint32_t blocks = 0;  // disk capacity in 512-byte blocks
};

// The byte a data-in buffer holds before its request: a read that reports success and still
// shows only this byte moved no data.
constexpr std::uint8_t kUntouchedFill = 0xA5;

nlohmann::json decodeRequests(ByteReader& in, const std::vector<LifeDevice>& devices, unsigned adapters);

}  // namespace vokfuzz
