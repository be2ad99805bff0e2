// The host build's side of the drivers' plain accesses (port/plain_access.h includes it in
// the host build only; the images never see it). The host build runs inside the simulator,
// which serves device windows from the window trap's region: there a plain access reaches
// the simulator by a direct call, with the same decode and bus-cycle cost a trapped access
// has, instead of a fault per access. Any other address is a plain volatile access, made
// right here.
#pragma once

#include "nt_types.h"
#include "trap/published_region.h"

extern "C" ULONG NTCDECL HostPlainRead(const volatile void* Address, ULONG Width);
extern "C" VOID NTCDECL HostPlainWrite(volatile void* Address, ULONG Width, ULONG Value);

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
