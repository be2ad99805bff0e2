#include "tests/support/cdb.h"

#include "sim/scsi/devices/scsi_codes.h"

namespace testsupport::cdb {

using namespace sim::scsi::opcode;

namespace {

// Picks out the eight bits starting at `shift`; the cast drops everything above them.
std::uint8_t byte(std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); }

}  // namespace

Bytes group0(std::uint8_t op, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
{
    return {op, b1, b2, b3, b4, 0};
}

Bytes group1(std::uint8_t op, std::uint8_t b1, std::uint32_t lba, std::uint16_t count)
{
    // The address fills bytes 2 to 5 and the count bytes 7 and 8. Bytes 6 and 9 are zero unless a
    // caller patches them afterwards.
    return {op, b1, byte(lba, 24), byte(lba, 16), byte(lba, 8), byte(lba, 0), 0, byte(count, 8), byte(count, 0), 0};
}

Bytes testUnitReady(std::uint8_t control) { return {kTestUnitReady, 0, 0, 0, 0, control}; }
Bytes requestSense(std::uint8_t allocation) { return group0(kRequestSense, 0, 0, 0, allocation); }
Bytes inquiry(std::uint8_t allocation, bool evpd, std::uint8_t page)
{
    return group0(kInquiry, evpd ? 1 : 0, page, 0, allocation);
}
Bytes modeSense6(std::uint8_t page, std::uint8_t allocation, std::uint8_t pageControl, bool disableBlockDescriptors)
{
    return group0(kModeSense6, disableBlockDescriptors ? 0x08 : 0,
                  static_cast<std::uint8_t>((pageControl << 6) | (page & 0x3F)), 0, allocation);
}
Bytes startStop(bool start, bool loadEject, bool immediate)
{
    return group0(kStartStopUnit, immediate ? 1 : 0, 0, 0,
                  static_cast<std::uint8_t>((start ? 1 : 0) | (loadEject ? 2 : 0)));
}
Bytes preventAllow(bool prevent) { return group0(kPreventAllowRemoval, 0, 0, 0, prevent ? 1 : 0); }
Bytes readCapacity(std::uint32_t lba, bool pmi)
{
    Bytes c = group1(kReadCapacity10, 0, lba, 0);
    c[8] = pmi ? 1 : 0;
    return c;
}
Bytes read6(std::uint32_t lba, std::uint8_t blocks)
{
    return group0(kRead6, byte(lba, 16) & 0x1F, byte(lba, 8), byte(lba, 0), blocks);
}
Bytes write6(std::uint32_t lba, std::uint8_t blocks)
{
    return group0(kWrite6, byte(lba, 16) & 0x1F, byte(lba, 8), byte(lba, 0), blocks);
}
Bytes read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags)
{
    return group1(kRead10, flags, lba, blocks);
}
Bytes write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags)
{
    return group1(kWrite10, flags, lba, blocks);
}
Bytes writeAndVerify10(std::uint32_t lba, std::uint16_t blocks) { return group1(kWriteAndVerify10, 0, lba, blocks); }
Bytes verify10(std::uint32_t lba, std::uint16_t blocks, bool byteCheck, std::uint8_t flags)
{
    return group1(kVerify10, static_cast<std::uint8_t>(flags | (byteCheck ? 2 : 0)), lba, blocks);
}
Bytes synchronizeCache(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags)
{
    return group1(kSynchronizeCache10, flags, lba, blocks);
}
Bytes rezeroUnit() { return group0(kRezeroUnit, 0, 0, 0, 0); }
Bytes readToc(bool msf, std::uint8_t startTrack, std::uint16_t allocation)
{
    Bytes c = group1(kReadToc, msf ? 2 : 0, 0, allocation);
    c[6] = startTrack;
    return c;
}
Bytes tapeRead(bool fixed, std::uint32_t length, bool suppressIncorrectLength)
{
    return group0(kRead6, static_cast<std::uint8_t>((fixed ? 1 : 0) | (suppressIncorrectLength ? 2 : 0)),
                  byte(length, 16), byte(length, 8), byte(length, 0));
}
Bytes tapeWrite(bool fixed, std::uint32_t length)
{
    return group0(kWrite6, fixed ? 1 : 0, byte(length, 16), byte(length, 8), byte(length, 0));
}
Bytes writeFilemarks(std::uint32_t count)
{
    return group0(kWriteFilemarks, 0, byte(count, 16), byte(count, 8), byte(count, 0));
}
Bytes space(std::uint8_t code, std::int32_t count)
{
    const auto raw = static_cast<std::uint32_t>(count);
    return group0(kSpace, code, byte(raw, 16), byte(raw, 8), byte(raw, 0));
}
Bytes rewind(bool immediate) { return group0(kRewind, immediate ? 1 : 0, 0, 0, 0); }
Bytes loadUnload(bool load, bool immediate) { return group0(kLoadUnload, immediate ? 1 : 0, 0, 0, load ? 1 : 0); }
Bytes readBlockLimits() { return group0(kReadBlockLimits, 0, 0, 0, 0); }

}  // namespace testsupport::cdb
