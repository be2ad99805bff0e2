/*
 * Keeps up to eight logical units in slots indexed by LUN, where a null slot means no device, and
 * answers commands sent to such a slot. That answer is built from the CDB alone and no sense is
 * stored, so REQUEST SENSE gives the same result whenever it is sent.
 */
#include "sim/scsi/devices/scsi_target.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/inquiry_data.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

void ScsiTarget::attach(std::uint8_t lun, std::unique_ptr<LogicalUnit> unit)
{
    if (lun >= kMaxLuns) {
        throw DeviceError("logical unit number " + std::to_string(lun) + " is out of range 0..7");
    }
    units_[lun] = std::move(unit);
}

std::unique_ptr<LogicalUnit> ScsiTarget::detach(std::uint8_t lun)
{
    if (lun >= kMaxLuns) return nullptr;
    // Moving out leaves the slot null, so unit() and empty() see the device as gone at once.
    return std::move(units_[lun]);
}

LogicalUnit* ScsiTarget::unit(std::uint8_t lun) const { return lun < kMaxLuns ? units_[lun].get() : nullptr; }

bool ScsiTarget::empty() const
{
    return std::none_of(units_.begin(), units_.end(), [](const auto& u) { return u != nullptr; });
}

void ScsiTarget::busReset()
{
    for (const auto& u : units_) {
        if (u) u->busReset();
    }
}

Transaction noDeviceInquiry(std::span<const std::uint8_t> cdb)
{
    Transaction t;
    t.opcode = cdb.empty() ? 0 : cdb[0];
    const SenseData notSupported = illegalRequest(asc::kLunNotSupported);
    std::vector<std::uint8_t> data;
    std::uint32_t allocation = 0;
    if (t.opcode == opcode::kInquiry && cdb.size() >= 6) {
        // 7Fh is qualifier 3 (bits 7-5) with type 1Fh (bits 4-0).
        data = standardInquiryData(0x7F, false, "", "", "");
        allocation = cdb[4];
    } else if (t.opcode == opcode::kRequestSense && cdb.size() >= 6) {
        data = encodeFixedSense(notSupported);
        // For REQUEST SENSE an allocation length of 0 asks for 4 bytes, while for INQUIRY it means
        // no data.
        allocation = cdb[4] == 0 ? 4 : cdb[4];
    } else {
        t.status = status::kCheckCondition;
        return t;
    }
    // Cuts but never pads: an INQUIRY allowing 5 bytes gets 5, one allowing 255 gets 36.
    data.resize(std::min<std::size_t>(data.size(), allocation));
    t.length = static_cast<std::uint32_t>(data.size());
    t.direction = t.length > 0 ? DataDirection::In : DataDirection::None;
    t.dataIn = std::move(data);
    t.status = status::kGood;
    return t;
}

}  // namespace sim::scsi
