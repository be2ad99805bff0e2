/*
 * Creates sense values and packs them into the 18-byte fixed format, where flags share bytes with
 * the response code and the key.
 */
#include "sim/scsi/devices/sense_format.h"

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/scsi_codes.h"

namespace sim::scsi {

std::vector<std::uint8_t> encodeFixedSense(const SenseData& sense)
{
    std::vector<std::uint8_t> out(kFixedSenseLength, 0);
    // The top bit marks the information field as meaningful: F0h with a value, 70h without.
    out[0] = static_cast<std::uint8_t>(0x70 | (sense.valid ? 0x80 : 0x00));
    out[2] = static_cast<std::uint8_t>((sense.key & 0x0F) | (sense.filemark ? 0x80 : 0) |
                                       (sense.endOfMedium ? 0x40 : 0) | (sense.incorrectLength ? 0x20 : 0));
    putBe32(out, 3, sense.information);
    // Counts the bytes after byte 7: 18 - 8 = 10.
    out[7] = kFixedSenseLength - 8;
    out[12] = sense.asc;
    out[13] = sense.ascq;
    return out;
}

SenseData makeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    SenseData s;
    s.key = key;
    s.asc = asc;
    s.ascq = ascq;
    return s;
}

// This overload sets valid even when the information is 0, so a zero residue is still reported as
// a value.
SenseData makeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint32_t information)
{
    SenseData s = makeSense(key, asc, ascq);
    s.information = information;
    s.valid = true;
    return s;
}

SenseData illegalRequest(std::uint8_t asc) { return makeSense(sense_key::kIllegalRequest, asc, 0); }

}  // namespace sim::scsi
