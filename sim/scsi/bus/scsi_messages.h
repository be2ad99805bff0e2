// SCSI-2 message codes the bus participants send and take.
#pragma once

#include <cstdint>

namespace sim::scsi::message {

constexpr std::uint8_t kCommandComplete = 0x00;
constexpr std::uint8_t kExtendedMessage = 0x01;
constexpr std::uint8_t kSaveDataPointer = 0x02;
constexpr std::uint8_t kRestorePointers = 0x03;
constexpr std::uint8_t kDisconnect = 0x04;
constexpr std::uint8_t kInitiatorDetectedError = 0x05;
constexpr std::uint8_t kAbort = 0x06;
constexpr std::uint8_t kMessageReject = 0x07;
constexpr std::uint8_t kNoOperation = 0x08;
constexpr std::uint8_t kMessageParityError = 0x09;
constexpr std::uint8_t kLinkedCommandComplete = 0x0A;
constexpr std::uint8_t kLinkedCommandCompleteWithFlag = 0x0B;
constexpr std::uint8_t kBusDeviceReset = 0x0C;

constexpr std::uint8_t kIdentify = 0x80;  // bit 7: IDENTIFY; bits 2-0: the LUN
constexpr std::uint8_t kIdentifyDiscPriv = 0x40;  // the initiator lets the target disconnect
constexpr std::uint8_t kIdentifyLunMask = 0x07;

constexpr std::uint8_t kTwoByteFirst = 0x20;  // 0x20-0x2F: two-byte messages
constexpr std::uint8_t kTwoByteLast = 0x2F;

constexpr std::uint8_t kSynchronousDataTransferRequest = 0x01;  // extended message code

}  // namespace sim::scsi::message
