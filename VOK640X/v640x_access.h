// The one layer through which the driver touches its adapter: the three ports, and the
// mailbox entries it shares with the adapter's firmware.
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

inline BOOLEAN IsReady(UCHAR Status) { return (Status & STATUS_READY) != 0; }
inline BOOLEAN IsResetOk(UCHAR Status) { return (Status & STATUS_RESET_OK) != 0; }
inline BOOLEAN IsCommandBusy(UCHAR Status) { return (Status & STATUS_COMMAND_BUSY) != 0; }
inline BOOLEAN IsDataReady(UCHAR Status) { return (Status & STATUS_DATA_READY) != 0; }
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
