// The VOK640X board's registers and codes as the model decodes them, named once, in the
// drivers' upper-case names so that one grep finds a bit in driver, model, docs and traces.
#pragma once

#include <cstdint>

namespace sim::boards::v640x {

// Compatible ports, offsets from the base.
enum Port : std::uint32_t {
    STATUS_CONTROL = 0,  // write: control; read: status
    COMMAND = 1,  // write: command and parameter bytes; read: reply bytes
    INTERRUPT_FLAGS = 2,  // read only
    UNUSED = 3,
};
constexpr std::uint32_t kPortCount = 4;

enum Control : std::uint8_t {
    CONTROL_HARD_RESET = 0x80,
    CONTROL_SOFT_RESET = 0x40,
    CONTROL_ACK_INTERRUPT = 0x20,
};

enum Status : std::uint8_t {
    STATUS_SELF_TEST = 0x80,
    STATUS_DIAGNOSTIC_FAILED = 0x40,
    STATUS_RESET_OK = 0x20,
    STATUS_READY = 0x10,
    STATUS_COMMAND_BUSY = 0x08,
    STATUS_DATA_READY = 0x04,
    STATUS_INVALID_COMMAND = 0x01,
};

enum InterruptFlag : std::uint8_t {
    INTERRUPT_ANY = 0x80,
    INTERRUPT_SCSI_RESET = 0x08,
    INTERRUPT_COMMAND_COMPLETE = 0x04,
    INTERRUPT_MBI_FULL = 0x01,
    INTERRUPT_CAUSES = INTERRUPT_SCSI_RESET | INTERRUPT_COMMAND_COMPLETE | INTERRUPT_MBI_FULL,
};

enum Command : std::uint8_t {
    COMMAND_START = 0x02,
    COMMAND_GET_CONFIGURATION = 0x0B,
    COMMAND_INITIALIZE_MAILBOX = 0x42,
};
constexpr unsigned kInitializeMailboxParameters = 5;  // count, then four address bytes

constexpr std::uint32_t kMailboxEntryBytes = 5;
enum MboCode : std::uint8_t { MBO_FREE = 0, MBO_START = 1, MBO_ABORT = 2 };
enum MbiCode : std::uint8_t { MBI_FREE = 0, MBI_COMPLETED = 1, MBI_ABORTED = 2, MBI_NOT_FOUND = 3, MBI_ERROR = 4 };

// CCB as the firmware reads it (the fields behind the CDB are the host's own).
namespace ccb {
constexpr std::uint32_t kHeaderBytes = 33;
constexpr std::uint32_t OperationCode = 0;
constexpr std::uint32_t TargetLunDirection = 1;
constexpr std::uint32_t CdbLength = 2;
constexpr std::uint32_t DataLength = 4;
constexpr std::uint32_t DataPointer = 8;
constexpr std::uint32_t HostStatus = 17;
constexpr std::uint32_t TargetStatus = 18;
constexpr std::uint32_t Cdb = 21;
constexpr std::uint32_t kCdbBytes = 12;
constexpr std::uint8_t CCB_OPERATION_DIRECT = 0;  // DataPointer/DataLength name the buffer itself
constexpr std::uint8_t CCB_OPERATION_SCATTER_GATHER = 2;  // they name an SDL
constexpr std::uint8_t CCB_DIRECTION_OUT = 0x10;
constexpr std::uint8_t CCB_DIRECTION_IN = 0x08;
constexpr std::uint32_t kSdlEntryBytes = 8;
}  // namespace ccb

// EISA slot registers, offsets from slot * 0x1000 + kSlotWindowOffset.
constexpr std::uint32_t kSlotWindowOffset = 0xC80;
constexpr std::uint32_t kSlotWindowLength = 0x20;
enum SlotRegister : std::uint32_t {
    EISA_ID_0 = 0x00,
    EISA_ID_1 = 0x01,
    EISA_PRODUCT = 0x02,
    EISA_REVISION = 0x03,
    EISA_CONFIG_START = 0x0D,
    EISA_CONFIG_DONE = 0x0F,
    EISA_CONFIG_CONTROL = 0x10,
    EISA_CONFIG_BYTE_31 = 0x11,
    EISA_CONFIG_BYTE_39 = 0x1F,
};
constexpr std::uint8_t EISA_MANUFACTURER0 = 0x59;
constexpr std::uint8_t EISA_MANUFACTURER1 = 0xEB;
constexpr std::uint8_t EISA_REVISION_VALUE = 0x01;
constexpr std::uint8_t EISA_PRODUCT_CACHING = 0x31;
constexpr std::uint8_t EISA_PRODUCT_PLAIN = 0x39;
constexpr std::uint8_t EISA_CONFIG_REQUEST = 0x41;  // written to EISA_CONFIG_CONTROL
constexpr std::uint8_t EISA_CONFIG_READY = 0x80;  // read from EISA_CONFIG_CONTROL

}  // namespace sim::boards::v640x
