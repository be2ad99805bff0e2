// The VOK640X board's registers and codes as the model decodes them, named once.
#pragma once

#include <cstdint>

namespace sim::boards::v640x {

// Compatible ports, offsets from the base.
enum Port : std::uint32_t {
    PortControlStatus = 0,  // write: control; read: status
    PortCommand = 1,        // write: command and parameter bytes; read: reply bytes
    PortInterruptFlags = 2, // read only
    PortUnused = 3,
    PortCount = 4,
};

namespace control {
constexpr std::uint8_t HardReset = 0x80;
constexpr std::uint8_t SoftReset = 0x40;
constexpr std::uint8_t AckInterrupt = 0x20;
}  // namespace control

namespace status {
constexpr std::uint8_t SelfTest = 0x80;
constexpr std::uint8_t DiagnosticFailed = 0x40;
constexpr std::uint8_t ResetOk = 0x20;
constexpr std::uint8_t Ready = 0x10;
constexpr std::uint8_t CommandBusy = 0x08;
constexpr std::uint8_t DataReady = 0x04;
constexpr std::uint8_t InvalidCommand = 0x01;
}  // namespace status

namespace flags {
constexpr std::uint8_t Any = 0x80;
constexpr std::uint8_t ScsiReset = 0x08;
constexpr std::uint8_t CommandComplete = 0x04;
constexpr std::uint8_t MbiFull = 0x01;
constexpr std::uint8_t Causes = ScsiReset | CommandComplete | MbiFull;
}  // namespace flags

namespace command {
constexpr std::uint8_t Start = 0x02;
constexpr std::uint8_t GetConfiguration = 0x0B;
constexpr std::uint8_t InitializeMailbox = 0x42;
constexpr unsigned InitializeMailboxParameters = 5;  // count, then four address bytes
}  // namespace command

namespace mailbox {
constexpr std::uint32_t EntryBytes = 5;
constexpr std::uint8_t Free = 0;
constexpr std::uint8_t Start = 1;
constexpr std::uint8_t Abort = 2;
constexpr std::uint8_t Completed = 1;
constexpr std::uint8_t Aborted = 2;
constexpr std::uint8_t NotFound = 3;
constexpr std::uint8_t Error = 4;
}  // namespace mailbox

// CCB as the firmware reads it (the fields behind the CDB are the host's own).
namespace ccb {
constexpr std::uint32_t HeaderBytes = 33;
constexpr std::uint32_t OperationCode = 0;
constexpr std::uint32_t TargetLunDirection = 1;
constexpr std::uint32_t CdbLength = 2;
constexpr std::uint32_t DataLength = 4;
constexpr std::uint32_t DataPointer = 8;
constexpr std::uint32_t HostStatus = 17;
constexpr std::uint32_t TargetStatus = 18;
constexpr std::uint32_t Cdb = 21;
constexpr std::uint32_t MaxCdbBytes = 12;
constexpr std::uint8_t OperationDirect = 0;         // DataPointer/DataLength name the buffer itself
constexpr std::uint8_t OperationScatterGather = 2;  // they name an SDL
constexpr std::uint8_t DirectionOut = 0x10;
constexpr std::uint8_t DirectionIn = 0x08;
constexpr std::uint32_t SdlEntryBytes = 8;
}  // namespace ccb

// EISA slot registers, offsets from slot * 0x1000 + 0xC80.
namespace slot {
constexpr std::uint32_t WindowOffset = 0xC80;
constexpr std::uint32_t WindowLength = 0x20;
constexpr std::uint32_t Id0 = 0x00;
constexpr std::uint32_t Id1 = 0x01;
constexpr std::uint32_t Product = 0x02;
constexpr std::uint32_t Revision = 0x03;
constexpr std::uint32_t ConfigStart = 0x0D;
constexpr std::uint32_t ConfigDone = 0x0F;
constexpr std::uint32_t ConfigControl = 0x10;
constexpr std::uint32_t ConfigByte31 = 0x11;
constexpr std::uint32_t ConfigByte39 = 0x1F;
constexpr std::uint8_t Manufacturer0 = 0x59;
constexpr std::uint8_t Manufacturer1 = 0xEB;
constexpr std::uint8_t RevisionValue = 0x01;
constexpr std::uint8_t ProductCaching = 0x31;
constexpr std::uint8_t ProductPlain = 0x39;
constexpr std::uint8_t ConfigRequest = 0x41;
constexpr std::uint8_t ConfigReady = 0x80;
}  // namespace slot

}  // namespace sim::boards::v640x
