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

// A request's SRB fields that the scenario form refuses (see decodeUncheckedSrb): kept in
// the life under this key, which the runner takes out before voksim reads the life.
inline constexpr const char* kUncheckedKey = "unchecked";

// The requests come first in the input: how many there are and the bytes each decodes from,
// taken before the settings, so that every input reaches its commands. The requests are
// decoded once the devices they aim at are known.
std::vector<std::vector<std::uint8_t>> takeRequestBytes(ByteReader& front);
nlohmann::json decodeRequests(const std::vector<std::vector<std::uint8_t>>& taken,
                              const std::vector<std::vector<LifeDevice>>& devicesOfAdapters);

}  // namespace vokfuzz
