/*
 * Turns the sense bytes of a SCSI device into separate fields and one readable line of text.
 * summarizeSense picks the fields out of fixed-format sense data and builds the text from the two
 * name lookups, which can also be called alone. The lookups read constant tables and keep no
 * state. Data that ends early is accepted as long as the sense key is there; fields beyond its end
 * are left unset.
 */
#include "sense_names.h"

#include "sim/machine/hex_text.h"

#include <array>

namespace voksim {

namespace {

// One entry of the lookup table. Both bytes must match, with no fallback to ASCQ 0: 0x04/0x03 is
// found, while 0x04/0x05 is not, although 0x04/0x00 is listed.
struct AdditionalSense {
    std::uint8_t asc;
    std::uint8_t ascq;
    const char* name;
};

// The codes SCSI-2 disks, tapes and CD-ROMs commonly report.
constexpr std::array kAdditionalSense{
    AdditionalSense{0x00, 0x00, "no additional sense information"},
    AdditionalSense{0x00, 0x01, "filemark detected"},
    AdditionalSense{0x00, 0x02, "end of partition or medium detected"},
    AdditionalSense{0x00, 0x04, "beginning of partition or medium detected"},
    AdditionalSense{0x00, 0x05, "end of data detected"},
    AdditionalSense{0x02, 0x00, "no seek complete"},
    AdditionalSense{0x03, 0x00, "peripheral device write fault"},
    AdditionalSense{0x04, 0x00, "logical unit not ready, cause not reportable"},
    AdditionalSense{0x04, 0x01, "logical unit is in process of becoming ready"},
    AdditionalSense{0x04, 0x02, "logical unit not ready, initializing command required"},
    AdditionalSense{0x04, 0x03, "logical unit not ready, manual intervention required"},
    AdditionalSense{0x08, 0x00, "logical unit communication failure"},
    AdditionalSense{0x0C, 0x00, "write error"},
    AdditionalSense{0x11, 0x00, "unrecovered read error"},
    AdditionalSense{0x14, 0x00, "recorded entity not found"},
    AdditionalSense{0x15, 0x00, "random positioning error"},
    AdditionalSense{0x1A, 0x00, "parameter list length error"},
    AdditionalSense{0x1D, 0x00, "miscompare during verify operation"},
    AdditionalSense{0x20, 0x00, "invalid command operation code"},
    AdditionalSense{0x21, 0x00, "logical block address out of range"},
    AdditionalSense{0x24, 0x00, "invalid field in CDB"},
    AdditionalSense{0x25, 0x00, "logical unit not supported"},
    AdditionalSense{0x26, 0x00, "invalid field in parameter list"},
    AdditionalSense{0x27, 0x00, "write protected"},
    AdditionalSense{0x28, 0x00, "not ready to ready transition, medium may have changed"},
    AdditionalSense{0x29, 0x00, "power on or reset"},
    AdditionalSense{0x2A, 0x01, "mode parameters changed"},
    AdditionalSense{0x30, 0x00, "incompatible medium installed"},
    AdditionalSense{0x31, 0x00, "medium format corrupted"},
    AdditionalSense{0x3A, 0x00, "medium not present"},
    AdditionalSense{0x3D, 0x00, "invalid bits in identify message"},
    AdditionalSense{0x43, 0x00, "message error"},
    AdditionalSense{0x44, 0x00, "internal target failure"},
    AdditionalSense{0x45, 0x00, "select or reselect failure"},
    AdditionalSense{0x47, 0x00, "SCSI parity error"},
    AdditionalSense{0x48, 0x00, "initiator detected error message received"},
    AdditionalSense{0x49, 0x00, "invalid message error"},
    AdditionalSense{0x4E, 0x00, "overlapped commands attempted"},
    AdditionalSense{0x53, 0x00, "media load or eject failed"},
};

// The position in the table is the sense key, so the order must not change, and 16 entries cover
// every four-bit value.
constexpr std::array<const char*, 16> kSenseKeys{
    "NO SENSE",       "RECOVERED ERROR", "NOT READY",   "MEDIUM ERROR",    "HARDWARE ERROR", "ILLEGAL REQUEST",
    "UNIT ATTENTION", "DATA PROTECT",    "BLANK CHECK", "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",  "RESERVED",
};

// Byte offsets in fixed-format sense data. The information field is four bytes long and starts at
// its offset.
constexpr std::size_t kKeyByte = 2, kInformationByte = 3, kAscByte = 12, kAscqByte = 13;

}  // namespace

// The mask keeps the index within the table whatever the upper bits hold: 0x25 gives entry 5,
// "ILLEGAL REQUEST".
const char* senseKeyName(std::uint8_t key) { return kSenseKeys[key & 0x0F]; }

// Empty for a pair that is not in the table, which lets the caller show the codes as numbers
// instead.
std::optional<std::string> additionalSenseName(std::uint8_t asc, std::uint8_t ascq)
{
    for (const AdditionalSense& entry : kAdditionalSense) {
        if (entry.asc == asc && entry.ascq == ascq) return std::string(entry.name);
    }
    return std::nullopt;
}

// Returns nothing when the data stops before the sense key or is not in fixed format.
std::optional<SenseSummary> summarizeSense(std::span<const std::uint8_t> data)
{
    if (data.size() <= kKeyByte) return std::nullopt;
    // The top bit is the flag that says the information field is valid, not part of the code, so
    // 0xF0 and 0x70 both count as 0x70. Descriptor-format sense (0x72 and 0x73) lays its bytes out
    // differently and is turned away here.
    const std::uint8_t responseCode = data[0] & 0x7F;
    if (responseCode != 0x70 && responseCode != 0x71) return std::nullopt;
    SenseSummary sense;
    // This byte carries the key in its low four bits and three flags above it: 0x28 means an
    // incorrect length together with key 8, "BLANK CHECK".
    sense.key = data[kKeyByte] & 0x0F;
    sense.filemark = (data[kKeyByte] & 0x80) != 0;
    sense.endOfMedium = (data[kKeyByte] & 0x40) != 0;
    sense.incorrectLength = (data[kKeyByte] & 0x20) != 0;
    // Needs both the valid flag and all four bytes, that is, at least 7 bytes of data. The highest
    // byte comes first, so 00 00 02 00 reads 512. The casts keep a first byte of 0x80 or more from
    // being shifted into the sign bit of an int.
    if ((data[0] & 0x80) != 0 && data.size() >= kInformationByte + 4) {
        sense.information = static_cast<std::uint32_t>(data[3]) << 24 | static_cast<std::uint32_t>(data[4]) << 16 |
                            static_cast<std::uint32_t>(data[5]) << 8 | data[6];
    }
    // The two codes are tested separately: 13 bytes of data set the ASC but leave the ASCQ empty.
    if (data.size() > kAscByte) sense.asc = data[kAscByte];
    if (data.size() > kAscqByte) sense.ascq = data[kAscqByte];
    sense.text = senseKeyName(sense.key);
    // Tests whether the code is present, not whether it is nonzero: an ASC of 0 still adds its
    // text.
    if (sense.asc) {
        // A missing ASCQ counts as 0 for the name and the text only; the field itself stays empty.
        const std::uint8_t ascq = sense.ascq.value_or(0);
        std::optional<std::string> name = additionalSenseName(*sense.asc, ascq);
        // Key 5 with 0x24/0x00 reads "ILLEGAL REQUEST, invalid field in CDB"; a pair without a
        // name shows both codes in hexadecimal.
        sense.text += ", " + (name ? *name : "ASC " + sim::hexText(*sense.asc, 2) + " ASCQ " + sim::hexText(ascq, 2));
    }
    return sense;
}

}  // namespace voksim
