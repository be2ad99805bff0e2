// CDBs the tests send, byte for byte as an initiator builds them.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport::cdb {

using Bytes = std::vector<std::uint8_t>;

// A 6-byte CDB: operation code, bytes 1-4, control byte 0.
Bytes group0(std::uint8_t op, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4);
// A 10-byte CDB: operation code, byte 1, a 32-bit address at 2, a 16-bit count at 7.
Bytes group1(std::uint8_t op, std::uint8_t b1, std::uint32_t lba, std::uint16_t count);

Bytes testUnitReady(std::uint8_t control = 0);
Bytes requestSense(std::uint8_t allocation);
Bytes inquiry(std::uint8_t allocation, bool evpd = false, std::uint8_t page = 0);
Bytes modeSense6(std::uint8_t page, std::uint8_t allocation, std::uint8_t pageControl = 0,
                 bool disableBlockDescriptors = false);
Bytes startStop(bool start, bool loadEject = false, bool immediate = false);
Bytes preventAllow(bool prevent);
Bytes readCapacity(std::uint32_t lba = 0, bool pmi = false);
Bytes read6(std::uint32_t lba, std::uint8_t blocks);
Bytes write6(std::uint32_t lba, std::uint8_t blocks);
Bytes read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes writeAndVerify10(std::uint32_t lba, std::uint16_t blocks);
Bytes verify10(std::uint32_t lba, std::uint16_t blocks, bool byteCheck = false, std::uint8_t flags = 0);
Bytes synchronizeCache(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes rezeroUnit();
Bytes readToc(bool msf, std::uint8_t startTrack, std::uint16_t allocation);
// Sequential access.
Bytes tapeRead(bool fixed, std::uint32_t length, bool suppressIncorrectLength = false);
Bytes tapeWrite(bool fixed, std::uint32_t length);
Bytes writeFilemarks(std::uint32_t count);
Bytes space(std::uint8_t code, std::int32_t count);
Bytes rewind(bool immediate = false);
Bytes loadUnload(bool load, bool immediate = false);
Bytes readBlockLimits();

}  // namespace testsupport::cdb
