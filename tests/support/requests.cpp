/*
 * Builds requests in layers: noData fills in address and CDB, dataIn and dataOut add a length and
 * a direction flag, and the command helpers pair a CDB builder with one of those three. function
 * stands apart and leaves the CDB at its default.
 */
#include "tests/support/requests.h"

#include "tests/support/cdb.h"

#include <utility>

namespace testsupport {

ClientRequest dataIn(std::vector<std::uint8_t> cdb, std::uint32_t length, std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r = noData(std::move(cdb), target, lun);
    r.dataLength = length;
    r.srbFlags = SRB_FLAGS_DATA_IN;
    return r;
}

ClientRequest dataOut(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t> data, std::uint8_t target,
                      std::uint8_t lun)
{
    ClientRequest r = noData(std::move(cdb), target, lun);
    // The length has to be taken before the next line moves the vector's contents away.
    r.dataLength = static_cast<ULONG>(data.size());
    r.dataOut = std::move(data);
    r.srbFlags = SRB_FLAGS_DATA_OUT;
    return r;
}

ClientRequest noData(std::vector<std::uint8_t> cdb, std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = std::move(cdb);
    return r;
}

ClientRequest function(UCHAR function, std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.function = function;
    r.targetId = target;
    r.lun = lun;
    return r;
}

ClientRequest inquiry(std::uint8_t target, std::uint8_t lun, std::uint8_t allocation)
{
    return dataIn(cdb::inquiry(allocation), allocation, target, lun);
}

ClientRequest testUnitReady(std::uint8_t target, std::uint8_t lun) { return noData(cdb::testUnitReady(), target, lun); }

ClientRequest readCapacity(std::uint8_t target, std::uint8_t lun)
{
    return dataIn(cdb::readCapacity(), 8, target, lun);
}

ClientRequest read10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::uint16_t blocks,
                     std::uint32_t bufferBytes)
{
    // The CDB asks for `blocks` whatever the buffer size, so a test can make the two disagree;
    // with 0, 2 blocks give 1024 bytes.
    return dataIn(cdb::read10(lba, blocks), bufferBytes != 0 ? bufferBytes : blocks * kDiskBlock, target, lun);
}

ClientRequest write10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::vector<std::uint8_t> data)
{
    // Rounds down: 1300 bytes give a CDB for 2 blocks, while all 1300 still go out as data. The
    // count must fit 16 bits; 65536 blocks would become 0.
    const auto blocks = static_cast<std::uint16_t>(data.size() / kDiskBlock);
    return dataOut(cdb::write10(lba, blocks), std::move(data), target, lun);
}

}  // namespace testsupport
