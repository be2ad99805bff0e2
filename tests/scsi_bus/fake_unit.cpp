/*
 * Acts as a small disk held in memory behind the bus target. begin decodes a CDB into a
 * Transaction, copying read data out of media straight away, while write data arrives later
 * through finishOut. The two calls share the cdbs list: finishOut takes its address from the last
 * CDB begun, so it must follow its own begin with no other begin between them. The free functions
 * at the end build CDBs with the LUN placed in byte 1.
 */
#include "fake_unit.h"

#include "tests/support/cdb.h"

#include <algorithm>

namespace sim::scsi::testing {

namespace {

// The logical block address of a READ(10) or WRITE(10).
std::uint32_t lbaOf(std::span<const std::uint8_t> cdb)
{
    // Big-endian, so bytes 00 00 01 02 give block 258. Widening before the shift keeps a top byte
    // of 0x80 or more out of the sign bit of int.
    return (std::uint32_t{cdb[2]} << 24) | (std::uint32_t{cdb[3]} << 16) | (std::uint32_t{cdb[4]} << 8) | cdb[5];
}

// The LUN field of byte 1, as an initiator that names the unit in the CDB sets it.
std::uint8_t lunBits(std::uint8_t lun) { return static_cast<std::uint8_t>(lun << 5); }

}  // namespace

FakeUnit::FakeUnit(std::uint8_t type, std::uint32_t blocks) : type(type), media(blocks * kBlockSize)
{
    for (std::uint32_t i = 0; i < media.size(); ++i) media[i] = pattern(i);
}

Transaction FakeUnit::begin(std::span<const std::uint8_t> cdb)
{
    // Recorded before decoding, so commands that end in the default case show up here as well.
    cdbs.emplace_back(cdb.begin(), cdb.end());
    Transaction tx;
    tx.opcode = cdb[0];
    tx.accessTime = accessTime;
    tx.perByteTime = perByteTime;
    tx.completionTime = completionTime;
    tx.mayDisconnect = mayDisconnect;
    // Sets the byte offset and returns the length, cut at the end of the media: with 16 blocks, a
    // request for 4 blocks at 14 starts at 7168 and gets 1024 bytes.
    auto blockRange = [&](std::uint32_t& offset) {
        std::uint32_t lba = lbaOf(cdb);
        std::uint32_t blocks = (std::uint32_t{cdb[7]} << 8) | cdb[8];
        offset = lba * kBlockSize;
        return std::min<std::uint32_t>(blocks * kBlockSize, static_cast<std::uint32_t>(media.size()) - offset);
    };
    switch (cdb[0]) {
    case 0x28: {  // READ(10)
        std::uint32_t offset = 0;
        tx.length = blockRange(offset);
        tx.direction = DataDirection::In;
        tx.dataIn.assign(media.begin() + offset, media.begin() + offset + tx.length);
        break;
    }
    case 0x2A: {  // WRITE(10)
        std::uint32_t offset = 0;
        tx.length = blockRange(offset);
        tx.direction = DataDirection::Out;
        tx.ready = false;
        break;
    }
    // INQUIRY ignores the timing and disconnect wish the test set. An allocation length of 5
    // returns the first 5 of the 36 bytes.
    case 0x12:  // INQUIRY
        tx.direction = DataDirection::In;
        tx.dataIn.assign(36, 0);
        tx.dataIn[0] = type;
        tx.length = std::min<std::uint32_t>(36, cdb[4]);
        tx.dataIn.resize(tx.length);
        tx.mayDisconnect = false;
        tx.accessTime = 0;
        break;
    case 0x00:  // TEST UNIT READY
        break;
    default: tx.status = 0x02; break;
    }
    // A transfer of 0 blocks, or an INQUIRY with allocation length 0, must not announce a data
    // phase.
    if (tx.length == 0) tx.direction = DataDirection::None;
    return tx;
}

std::uint8_t FakeUnit::finishOut(const Transaction& transaction, std::span<const std::uint8_t> dataOut)
{
    const std::vector<std::uint8_t>& cdb = cdbs.back();
    std::uint32_t lba = lbaOf(cdb);
    // Short data stores only what arrived, and bytesWritten counts just those bytes.
    std::uint32_t n = std::min<std::uint32_t>(transaction.length, static_cast<std::uint32_t>(dataOut.size()));
    std::copy_n(dataOut.begin(), n, media.begin() + lba * kBlockSize);
    bytesWritten += n;
    return 0;
}

std::vector<std::uint8_t> read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t lun)
{
    return testsupport::cdb::read10(lba, blocks, lunBits(lun));
}

std::vector<std::uint8_t> write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t lun)
{
    return testsupport::cdb::write10(lba, blocks, lunBits(lun));
}

std::vector<std::uint8_t> inquiry(std::uint8_t lun, std::uint8_t allocation)
{
    std::vector<std::uint8_t> cdb = testsupport::cdb::inquiry(allocation);
    // LUN 2 becomes 0x40, since the field is the top three bits.
    cdb[1] = lunBits(lun);
    return cdb;
}

std::vector<std::uint8_t> testUnitReady(std::uint8_t lun)
{
    std::vector<std::uint8_t> cdb = testsupport::cdb::testUnitReady();
    cdb[1] = lunBits(lun);
    return cdb;
}

}  // namespace sim::scsi::testing
