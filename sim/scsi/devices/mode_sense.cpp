/*
 * Assembles MODE SENSE(6) data front to back: header, optional block descriptor, then the matching
 * pages in the order the device listed them. The length byte is filled in last, because the total
 * is known only then. On an error the result carries sense data and no bytes.
 */
#include "sim/scsi/devices/mode_sense.h"

#include <algorithm>

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

namespace {

enum class PageControl { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

constexpr std::uint8_t kAllPages = 0x3F;

void appendPage(std::vector<std::uint8_t>& out, const ModePage& page, PageControl pc)
{
    const std::size_t start = out.size();
    out.insert(out.end(), page.bytes.begin(), page.bytes.end());
    if (pc == PageControl::Changeable) {
        // The changeable form is a mask in which 0 means fixed. The two bytes skipped are page
        // code and length, which the initiator still needs to walk the pages.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start) + 2, out.end(), 0);
    }
}

}  // namespace

ModePage makeModePage(std::uint8_t code, std::initializer_list<std::uint8_t> parameters)
{
    ModePage page;
    page.code = code;
    page.bytes.reserve(parameters.size() + 2);
    // The two top bits of this byte are not part of the page code.
    page.bytes.push_back(code & 0x3F);
    page.bytes.push_back(static_cast<std::uint8_t>(parameters.size()));
    page.bytes.insert(page.bytes.end(), parameters.begin(), parameters.end());
    return page;
}

ModeSenseResult buildModeSense6(std::span<const std::uint8_t> cdb, const ModeParameters& params)
{
    ModeSenseResult result;
    const bool disableBlockDescriptors = (cdb[1] & 0x08) != 0;
    const auto pc = static_cast<PageControl>(cdb[2] >> 6);
    const std::uint8_t pageCode = cdb[2] & 0x3F;

    if (pc == PageControl::Saved) {
        result.error = illegalRequest(asc::kSavingNotSupported);
        return result;
    }

    std::vector<std::uint8_t>& out = result.data;
    out.assign(4, 0);
    out[1] = params.mediumType;
    out[2] = params.deviceParameter;
    if (!disableBlockDescriptors) {
        // Length of the block descriptor; it stays 0 when the descriptor is left out.
        out[3] = 8;
        out.resize(12, 0);
        out[4] = params.densityCode;
        putBe24(out, 5, std::min<std::uint32_t>(params.blockCount, 0xFFFFFF));
        putBe24(out, 9, params.blockLength);
    }

    bool found = false;
    for (const ModePage& page : params.pages) {
        if (pageCode == kAllPages || page.code == pageCode) {
            appendPage(out, page, pc);
            found = true;
        }
    }
    // Asking for all pages of a device that has none is no error and returns the header alone.
    if (!found && pageCode != kAllPages) {
        result.data.clear();
        result.error = illegalRequest(asc::kInvalidFieldInCdb);
        return result;
    }
    // The length byte does not count itself: 4 + 8 + a 16-byte page is 28 bytes, stored as 27.
    out[0] = static_cast<std::uint8_t>(std::min<std::size_t>(out.size() - 1, 0xFF));
    return result;
}

}  // namespace sim::scsi
