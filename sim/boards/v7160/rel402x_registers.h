// The Rel-402x adapter as the host sees it: the register blocks in the slot's I/O space,
// the command port, their bits and codes, and the layout of the command control block the
// firmware fetches from host memory.
#pragma once

#include <array>
#include <cstdint>

namespace sim::boards::rel402x {

// Slot I/O space: the board answers in two blocks of it.
constexpr std::uint32_t kConfigBlock = 0xC80;  // 16 bytes
constexpr std::uint32_t kConfigBlockLength = 0x10;
constexpr std::uint32_t kMailboxBlock = 0xCD0;  // 16 bytes
constexpr std::uint32_t kMailboxBlockLength = 0x10;

// Offsets in the configuration block.
enum ConfigRegister : std::uint32_t {
    EISA_ID_0 = 0x0,  // the slot's EISA product id: manufacturer code, first byte
    EISA_ID_1 = 0x1,  // manufacturer code, second byte
    EISA_PRODUCT = 0x2,
    EISA_REVISION = 0x3,
    JUMPER_1 = 0x5,  // bits 2..0: command-port base
    JUMPER_2 = 0x6,  // bits 7..6: interrupt level, bits 2..0: SCSI id
};

// Offsets in the mailbox block.
enum MailboxRegister : std::uint32_t {
    MBO_ADDRESS = 0x0,  // 4 bytes
    MBO_STATUS = 0x4,
    HID0 = 0x6,
    HID1 = 0x7,
    MBI_ADDRESS = 0x8,  // 4 bytes
    MBI_STATUS = 0xC,
};

// What the board answers in EISA_PRODUCT and EISA_REVISION (the manufacturer code is the one
// of its ID bytes).
constexpr std::uint8_t kEisaProduct = 0x40;
constexpr std::uint8_t kEisaRevision = 0x01;

// Command port, at the base JUMPER_1 selects.
constexpr std::uint32_t kCommandPortLength = 4;
enum CommandPortRegister : std::uint32_t {
    STATUS_CONTROL = 0,  // read: status; write: control
    COMMAND = 1,
    INTERRUPT_FLAGS = 2,
    UNUSED = 3,
};

constexpr std::array<std::uint32_t, 6> kIoBaseTable = {0x130, 0x230, 0x334, 0x330, 0x134, 0x234};
constexpr std::array<unsigned, 4> kIrqTable = {10, 11, 12, 15};

enum Status : std::uint8_t {
    STATUS_DATA_READY = 0x04,
    STATUS_COMMAND_BUSY = 0x08,
    STATUS_READY = 0x10,
    STATUS_RESET_OK = 0x20,
};

enum Control : std::uint8_t {
    CONTROL_ACK_INTERRUPT = 0x20,
    CONTROL_SOFT_RESET = 0x40,
};

enum InterruptFlag : std::uint8_t {
    INTERRUPT_MBI_FULL = 0x01,
    INTERRUPT_COMMAND_COMPLETE = 0x04,
    INTERRUPT_SCSI_RESET = 0x08,
};

constexpr std::uint8_t COMMAND_START = 0x80;

enum MboCode : std::uint8_t { MBO_FREE = 0, MBO_START = 1, MBO_ABORT = 2 };
enum MbiCode : std::uint8_t { MBI_FREE = 0, MBI_COMPLETED = 1, MBI_ABORTED = 2, MBI_NOT_FOUND = 3, MBI_ERROR = 4 };

// The command control block, as the firmware reads it (little-endian).
namespace ccb {
constexpr std::uint32_t OperationCode = 0;  // 0: no data, 2: data through the SDL
constexpr std::uint32_t TargetLunDirection = 1;  // target 7..5, 0x10 out, 0x08 in, LUN 2..0
constexpr std::uint32_t CdbLength = 2;
constexpr std::uint32_t Control = 3;
constexpr std::uint32_t DataLength = 4;  // SDL bytes in; residual out (host status 0x12)
constexpr std::uint32_t DataPointer = 8;  // physical address of the SDL
constexpr std::uint32_t HostStatus = 17;
constexpr std::uint32_t TargetStatus = 18;
constexpr std::uint32_t Cdb = 24;
constexpr std::uint32_t kCdbBytes = 12;
constexpr std::uint32_t kHeaderBytes = 36;  // what the firmware fetches before the SDL
constexpr std::uint32_t kSdlEntryBytes = 8;  // length, then address
constexpr std::uint32_t kMaxSdlEntries = 17;

constexpr std::uint8_t CCB_OPERATION_NO_DATA = 0;
constexpr std::uint8_t CCB_OPERATION_SCATTER_GATHER = 2;
constexpr std::uint8_t CCB_DIRECTION_OUT = 0x10;
constexpr std::uint8_t CCB_DIRECTION_IN = 0x08;
}  // namespace ccb

}  // namespace sim::boards::rel402x
