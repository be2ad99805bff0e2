#pragma once
// SCSI-2 status bytes, operation codes, sense keys and additional sense codes
// used by the device models.
#include <cstdint>

namespace sim::scsi {

namespace status {
inline constexpr std::uint8_t kGood = 0x00;
inline constexpr std::uint8_t kCheckCondition = 0x02;
inline constexpr std::uint8_t kBusy = 0x08;
}  // namespace status

namespace opcode {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRezeroUnit = 0x01;  // direct access
inline constexpr std::uint8_t kRewind = 0x01;  // sequential access
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kReadBlockLimits = 0x05;
inline constexpr std::uint8_t kRead6 = 0x08;
inline constexpr std::uint8_t kWrite6 = 0x0A;
inline constexpr std::uint8_t kWriteFilemarks = 0x10;
inline constexpr std::uint8_t kSpace = 0x11;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kStartStopUnit = 0x1B;  // direct access, CD-ROM
inline constexpr std::uint8_t kLoadUnload = 0x1B;  // sequential access
inline constexpr std::uint8_t kPreventAllowRemoval = 0x1E;
inline constexpr std::uint8_t kReadCapacity10 = 0x25;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
inline constexpr std::uint8_t kWriteAndVerify10 = 0x2E;
inline constexpr std::uint8_t kVerify10 = 0x2F;
inline constexpr std::uint8_t kSynchronizeCache10 = 0x35;
inline constexpr std::uint8_t kReadToc = 0x43;
inline constexpr std::uint8_t kWrite12 = 0xAA;
}  // namespace opcode

namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kMediumError = 0x3;
inline constexpr std::uint8_t kHardwareError = 0x4;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
inline constexpr std::uint8_t kDataProtect = 0x7;
inline constexpr std::uint8_t kBlankCheck = 0x8;
inline constexpr std::uint8_t kAbortedCommand = 0xB;
inline constexpr std::uint8_t kMiscompare = 0xE;
}  // namespace sense_key

// Additional sense codes (ASC); the qualifier is given where it is used.
namespace asc {
inline constexpr std::uint8_t kNoAdditionalInfo = 0x00;  // with ascq 01h filemark, 04h BOP, 05h end of data
inline constexpr std::uint8_t kNotReady = 0x04;  // ascq 02h: initializing command required
inline constexpr std::uint8_t kWriteError = 0x0C;
inline constexpr std::uint8_t kUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kMiscompareDuringVerify = 0x1D;
inline constexpr std::uint8_t kInvalidOpcode = 0x20;
inline constexpr std::uint8_t kLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kLunNotSupported = 0x25;
inline constexpr std::uint8_t kWriteProtected = 0x27;
inline constexpr std::uint8_t kResetOccurred = 0x29;
inline constexpr std::uint8_t kSavingNotSupported = 0x39;
inline constexpr std::uint8_t kMediumNotPresent = 0x3A;
inline constexpr std::uint8_t kInternalTargetFailure = 0x44;
inline constexpr std::uint8_t kMediumRemovalPrevented = 0x53;  // ascq 02h
}  // namespace asc

}  // namespace sim::scsi
