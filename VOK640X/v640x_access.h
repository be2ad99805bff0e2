// The one layer through which the driver touches its adapter: the three ports, the bounded
// waits on them, and the mailbox entries it shares with the adapter's firmware.
#pragma once

#include "VOK640X.h"
#include "store_order.h"
#include "v640x_registers.h"

namespace VOK640X {

inline UCHAR ReadStatusRegister(const V640XDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->IoBase + STATUS_REGISTER);
}

inline VOID WriteControlRegister(const V640XDeviceExtension* DeviceExtension, UCHAR Value)
{
    ScsiPortWritePortUchar(DeviceExtension->IoBase + CONTROL_REGISTER, Value);
}

inline UCHAR ReadInterruptFlags(const V640XDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->IoBase + INTERRUPT_FLAGS);
}

// Where the stall of a poll falls. A command byte is usually taken at once, so the port is
// read first and only a miss costs a stall; after a reset or a slot request the adapter
// needs time before it can answer, so every poll stalls before it reads.
enum PollOrder { READ_THEN_STALL, STALL_THEN_READ };

inline VOID StallOnePoll() { ScsiPortStallExecution(POLL_STALL_US); }

// Every wait of the driver: calls Read (one port read) at most Polls times until Mask is set
// (WantSet) or clear, with one poll's stall per read in the given order. TRUE when the bit got
// there; *LastRead, when asked for, holds the last value read (0 when nothing was read).
template <typename PortRead>
inline BOOLEAN WaitForBit(PortRead Read, UCHAR Mask, BOOLEAN WantSet, ULONG Polls, PollOrder Order, PUCHAR LastRead)
{
    UCHAR value = 0;
    ULONG poll;

    for (poll = 0; poll < Polls; ++poll) {
        if (Order == STALL_THEN_READ) StallOnePoll();
        value = Read();
        if (((value & Mask) != 0) == (WantSet != FALSE)) break;
        if (Order == READ_THEN_STALL) StallOnePoll();
    }
    if (LastRead != nullptr) *LastRead = value;
    return poll < Polls;
}

// The status register, read afresh at every poll of a wait.
inline auto StatusRegisterReads(const V640XDeviceExtension* DeviceExtension)
{
    return [DeviceExtension] { return ReadStatusRegister(DeviceExtension); };
}

// A pause counted in polls' stalls, as the adapter's firmware expects it.
inline VOID PauseForPolls(ULONG Polls)
{
    for (ULONG poll = 0; poll < Polls; ++poll) StallOnePoll();
}

inline BOOLEAN IsReady(UCHAR Status) { return (Status & STATUS_READY) != 0; }
inline BOOLEAN IsResetOk(UCHAR Status) { return (Status & STATUS_RESET_OK) != 0; }
inline BOOLEAN LooksLikeIdleAdapter(UCHAR Status) { return (Status & STATUS_PROBE_MASK) == STATUS_PROBE_IDLE; }

// The adapter may look at an entry at any moment: the address goes in byte by byte, least
// significant first, and only then the code.
inline VOID WriteMailboxAddress(volatile V640XMailbox* Mailbox, ULONG Address)
{
    for (ULONG i = 0; i < ADDRESS_BYTES; ++i) Mailbox->CcbAddress[i] = static_cast<UCHAR>(Address >> (8 * i));
}

// The code hands the entry over: the CCB and its list, written through plain pointers, and
// the entry's address must be in memory before it.
inline VOID WriteMailboxCode(volatile V640XMailbox* Mailbox, UCHAR Code)
{
    CompletePriorStores();
    Mailbox->Code = Code;
}

inline ULONG ReadMailboxAddress(const volatile V640XMailbox* Mailbox)
{
    ULONG address = 0;
    for (ULONG i = 0; i < ADDRESS_BYTES; ++i) address |= static_cast<ULONG>(Mailbox->CcbAddress[i]) << (8 * i);
    return address;
}

inline ULONG PointerValue(const volatile void* Pointer) { return reinterpret_cast<ULONG>(Pointer); }

}  // namespace VOK640X
