/*
 * Builds the INQUIRY answer in a zeroed buffer: the numeric header bytes first, then three text
 * fields that end exactly at byte 36 (32 + 4).
 */
#include "sim/scsi/devices/inquiry_data.h"

#include <cstddef>

namespace sim::scsi {

namespace {

void putAscii(std::vector<std::uint8_t>& out, std::size_t at, std::size_t width, std::string_view text)
{
    for (std::size_t i = 0; i < width; ++i) {
        char c = i < text.size() ? text[i] : ' ';
        // Where char is signed, bytes from 80h up are negative and meet the first test, so they
        // become spaces too.
        if (c < 0x20 || c > 0x7E) c = ' ';
        out[at + i] = static_cast<std::uint8_t>(c);
    }
}

}  // namespace

std::vector<std::uint8_t> standardInquiryData(std::uint8_t qualifierAndType, bool removable, std::string_view vendor,
                                              std::string_view product, std::string_view revision)
{
    std::vector<std::uint8_t> out(kStandardInquiryLength, 0);
    out[0] = qualifierAndType;
    out[1] = removable ? 0x80 : 0x00;
    out[2] = 0x02;  // ANSI version: SCSI-2
    out[3] = 0x02;  // response data format
    // Counts the bytes that follow byte 4: 36 - 5 = 31.
    out[4] = kStandardInquiryLength - 5;
    putAscii(out, 8, 8, vendor);
    putAscii(out, 16, 16, product);
    putAscii(out, 32, 4, revision);
    return out;
}

}  // namespace sim::scsi
