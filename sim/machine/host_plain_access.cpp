// The host build's plain accesses: an address in the window trap's region goes straight to
// the trap's handler, as the fault would have taken it there; any other address, or the
// region while no handler is attached (so that the fault reports it), is touched as the
// plain volatile access it is. The trap publishes its region's bounds for the drivers'
// inline check, so that accesses elsewhere make no call at all.
#include "sim/machine/host_plain_access.h"

#include "sim/machine/trap/window_trap.h"

namespace {

// The trap that serves the address, or nullptr for a plain access.
sim::WindowTrap* servedBy(const volatile void* address)
{
    sim::WindowTrap* trap = sim::WindowTrap::existing();
    if (trap == nullptr || !trap->contains(reinterpret_cast<std::uintptr_t>(address)) || trap->handler() == nullptr) {
        return nullptr;
    }
    return trap;
}

}  // namespace

extern "C" ULONG NTCDECL HostPlainRead(const volatile void* Address, ULONG Width)
{
    if (sim::WindowTrap* trap = servedBy(Address)) return trap->serveRead(reinterpret_cast<std::uintptr_t>(Address), Width);
    switch (Width) {
    case 1: return *static_cast<const volatile UCHAR*>(Address);
    case 2: return *static_cast<const volatile USHORT*>(Address);
    default: return *static_cast<const volatile ULONG*>(Address);
    }
}

extern "C" VOID NTCDECL HostPlainWrite(volatile void* Address, ULONG Width, ULONG Value)
{
    if (sim::WindowTrap* trap = servedBy(Address)) {
        trap->serveWrite(reinterpret_cast<std::uintptr_t>(Address), Width, Value);
        return;
    }
    switch (Width) {
    case 1: *static_cast<volatile UCHAR*>(Address) = static_cast<UCHAR>(Value); break;
    case 2: *static_cast<volatile USHORT*>(Address) = static_cast<USHORT>(Value); break;
    default: *static_cast<volatile ULONG*>(Address) = Value; break;
    }
}
