// The one way a driver touches a device window or a shared buffer directly, rather than
// through the port driver's register routines: a single volatile access of the given width,
// so that the compiler neither merges, splits nor drops it.
#pragma once

#include "nt_types.h"

#if defined(VOK_HOST_BUILD)
// The host build runs inside the simulator, which serves device windows from trapping
// address space: there a plain access reaches the simulator by a direct call, with the same
// decode and bus-cycle cost a trapped access has, instead of a fault per access. Any other
// address is a plain volatile access, made right here.
extern "C" ULONG NTCDECL HostPlainRead(const volatile void* Address, ULONG Width);
extern "C" VOID NTCDECL HostPlainWrite(volatile void* Address, ULONG Width, ULONG Value);
// Where the trapping address space lies once the simulator has reserved it (empty before):
// an access anywhere else needs no call.
extern "C" ULONG HostPlainRegionBase;
extern "C" ULONG HostPlainRegionSize;
inline BOOLEAN InHostPlainRegion(const volatile void* Address)
{
    return reinterpret_cast<ULONG>(Address) - HostPlainRegionBase < HostPlainRegionSize;
}

inline UCHAR PlainReadUchar(const volatile void* Address)
{
    if (InHostPlainRegion(Address)) return static_cast<UCHAR>(HostPlainRead(Address, 1));
    return *static_cast<const volatile UCHAR*>(Address);
}
inline USHORT PlainReadUshort(const volatile void* Address)
{
    if (InHostPlainRegion(Address)) return static_cast<USHORT>(HostPlainRead(Address, 2));
    return *static_cast<const volatile USHORT*>(Address);
}
inline VOID PlainWriteUshort(volatile void* Address, USHORT Value)
{
    if (InHostPlainRegion(Address)) {
        HostPlainWrite(Address, 2, Value);
    } else {
        *static_cast<volatile USHORT*>(Address) = Value;
    }
}
#else
inline UCHAR PlainReadUchar(const volatile void* Address) { return *static_cast<const volatile UCHAR*>(Address); }
inline USHORT PlainReadUshort(const volatile void* Address) { return *static_cast<const volatile USHORT*>(Address); }
inline VOID PlainWriteUshort(volatile void* Address, USHORT Value) { *static_cast<volatile USHORT*>(Address) = Value; }
#endif

// Drivers start their registration record from zero bytes; a byte loop keeps the image free
// of any C runtime routine.
inline VOID ZeroBytes(PVOID Buffer, ULONG Length)
{
    volatile UCHAR* p = static_cast<volatile UCHAR*>(Buffer);
    for (ULONG i = 0; i < Length; ++i) p[i] = 0;
}
