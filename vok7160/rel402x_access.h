// The one layer through which the driver touches the adapter: every register read and
// write goes through these helpers, each a single port-driver call, and every wait on a
// register through WaitForBits.
#pragma once

#include "vok7160.h"

namespace vok7160 {

inline ULONG PrintableAddress(const volatile void* Address) { return reinterpret_cast<ULONG>(Address); }

inline Rel402xDeviceExtension* AsExtension(PVOID HwDeviceExtension)
{
    return static_cast<Rel402xDeviceExtension*>(HwDeviceExtension);
}

// Command port.
inline UCHAR ReadStatusRegister(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->IoBase + STATUS_REGISTER);
}
inline UCHAR ReadInterruptFlags(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->IoBase + INTERRUPT_FLAGS);
}
inline VOID WriteControlRegister(Rel402xDeviceExtension* DeviceExtension, UCHAR Value)
{
    ScsiPortWritePortUchar(DeviceExtension->IoBase + CONTROL_REGISTER, Value);
}

inline BOOLEAN IsAdapterReady(UCHAR Status) { return (Status & STATUS_READY) != 0; }
inline BOOLEAN IsResetComplete(UCHAR Status)
{
    return (Status & (STATUS_READY | STATUS_RESET_OK)) == (STATUS_READY | STATUS_RESET_OK);
}

// Where the stall of a poll falls: after a miss, so that a ready adapter costs one read and
// no stall; or before every read, where the adapter needs time before it can answer.
enum PollOrder { READ_THEN_STALL, STALL_THEN_READ };

// Every wait of the driver: calls Read (one register read) at most Polls times until the
// bits under Mask read Wanted, with one poll's stall per read in the given order. TRUE when
// they did; *LastRead holds the last value read (0 when nothing was read).
template <typename RegisterRead>
inline BOOLEAN WaitForBits(RegisterRead Read, UCHAR Mask, UCHAR Wanted, ULONG Polls, PollOrder Order, PUCHAR LastRead)
{
    UCHAR value = 0;
    ULONG poll;

    for (poll = 0; poll < Polls; ++poll) {
        if (Order == STALL_THEN_READ) ScsiPortStallExecution(POLL_STALL_US);
        value = Read();
        if ((value & Mask) == Wanted) break;
        if (Order == READ_THEN_STALL) ScsiPortStallExecution(POLL_STALL_US);
    }
    *LastRead = value;
    return poll < Polls;
}

// The status register, read afresh at every poll of a wait.
inline auto StatusRegisterReads(Rel402xDeviceExtension* DeviceExtension)
{
    return [DeviceExtension] { return ReadStatusRegister(DeviceExtension); };
}

// Configuration registers.
inline UCHAR ReadJumper1(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->ConfigRegisters + CONFIG_JUMPER_1);
}
inline UCHAR ReadJumper2(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->ConfigRegisters + CONFIG_JUMPER_2);
}

// Mailbox registers.
inline UCHAR ReadMboStatus(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->MailboxRegisters + MBO_STATUS);
}
inline VOID WriteMboStatus(Rel402xDeviceExtension* DeviceExtension, UCHAR Value)
{
    ScsiPortWritePortUchar(DeviceExtension->MailboxRegisters + MBO_STATUS, Value);
}
inline VOID WriteMboAddress(Rel402xDeviceExtension* DeviceExtension, ULONG Address)
{
    ScsiPortWritePortUlong(reinterpret_cast<PULONG>(DeviceExtension->MailboxRegisters + MBO_ADDRESS), Address);
}
inline UCHAR ReadMbiStatus(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUchar(DeviceExtension->MailboxRegisters + MBI_STATUS);
}
inline VOID WriteMbiStatus(Rel402xDeviceExtension* DeviceExtension, UCHAR Value)
{
    ScsiPortWritePortUchar(DeviceExtension->MailboxRegisters + MBI_STATUS, Value);
}
inline ULONG ReadMbiAddress(Rel402xDeviceExtension* DeviceExtension)
{
    return ScsiPortReadPortUlong(reinterpret_cast<PULONG>(DeviceExtension->MailboxRegisters + MBI_ADDRESS));
}
inline VOID WriteMbiAddress(Rel402xDeviceExtension* DeviceExtension, ULONG Address)
{
    ScsiPortWritePortUlong(reinterpret_cast<PULONG>(DeviceExtension->MailboxRegisters + MBI_ADDRESS), Address);
}

// Entries about the adapter rather than a request: no SRB, path 0, the adapter's own id.
inline VOID LogAdapterError(Rel402xDeviceExtension* DeviceExtension, ULONG UniqueId)
{
    ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                     UniqueId);
}

}  // namespace vok7160
