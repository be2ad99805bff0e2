// Requests as a class driver hands them to the port stand-in.
#pragma once

#include "sim/port/port_driver.h"

#include <cstdint>
#include <vector>

namespace testsupport {

using sim::port::ClientRequest;

constexpr std::uint32_t kDiskBlock = 512;

// An execute-SCSI request by the direction of its data.
ClientRequest dataIn(std::vector<std::uint8_t> cdb, std::uint32_t length, std::uint8_t target = 0,
                     std::uint8_t lun = 0);
ClientRequest dataOut(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t> data, std::uint8_t target = 0,
                      std::uint8_t lun = 0);
ClientRequest noData(std::vector<std::uint8_t> cdb, std::uint8_t target = 0, std::uint8_t lun = 0);
// A request of another SRB function (abort, reset bus, ...).
ClientRequest function(UCHAR function, std::uint8_t target = 0, std::uint8_t lun = 0);

// The commands a disk test sends most, with a buffer of the size they need.
ClientRequest inquiry(std::uint8_t target, std::uint8_t lun = 0, std::uint8_t allocation = 36);
ClientRequest testUnitReady(std::uint8_t target, std::uint8_t lun = 0);
ClientRequest readCapacity(std::uint8_t target, std::uint8_t lun = 0);
// `bufferBytes` 0: a buffer of exactly the blocks asked for.
ClientRequest read10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::uint16_t blocks,
                     std::uint32_t bufferBytes = 0);
// As many whole blocks as `data` holds.
ClientRequest write10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::vector<std::uint8_t> data);

}  // namespace testsupport
