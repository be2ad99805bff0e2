// The host build's plain accesses to the window trap's region: each goes straight to the
// trap's handler, as the fault would have taken it there. The drivers' inline check has
// already found the address in the published region, and the region is published only while
// the trap exists and a handler is attached (window_trap.h), so nothing is checked again.
#include "sim/machine/host_plain_access.h"

#include "sim/machine/trap/window_trap.h"

namespace {

std::uintptr_t addressOf(const volatile void* address) { return reinterpret_cast<std::uintptr_t>(address); }

}  // namespace

extern "C" UCHAR NTCDECL HostPlainReadUchar(const volatile void* Address)
{
    return static_cast<UCHAR>(sim::WindowTrap::existing()->serveRead(addressOf(Address), 1));
}

extern "C" USHORT NTCDECL HostPlainReadUshort(const volatile void* Address)
{
    return static_cast<USHORT>(sim::WindowTrap::existing()->serveRead(addressOf(Address), 2));
}

extern "C" VOID NTCDECL HostPlainWriteUshort(volatile void* Address, USHORT Value)
{
    sim::WindowTrap::existing()->serveWrite(addressOf(Address), 2, Value);
}
