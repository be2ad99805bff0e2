// The host build's side of the drivers' plain accesses (port/plain_access.h includes it in
// the host build only; the images never see it). The host build runs inside the simulator,
// which serves device windows from the window trap's region: there a plain access reaches
// the simulator by a direct call, with the same decode and bus-cycle cost a trapped access
// has, instead of a fault per access. Any other address is a plain volatile access, made
// right here.
//
// The region is published only while a handler serves it, so the inline check is the only
// one an access needs: the entries below serve their address without asking again. While no
// handler is attached the access is made plainly and faults, and the trap reports it.
#pragma once

#include "nt_types.h"
#include "trap/published_region.h"

// One entry per width, so that neither side picks the width at run time. Only for addresses
// InHostPlainRegion accepted.
extern "C" UCHAR NTCDECL HostPlainReadUchar(const volatile void* Address);
extern "C" USHORT NTCDECL HostPlainReadUshort(const volatile void* Address);
extern "C" VOID NTCDECL HostPlainWriteUshort(volatile void* Address, USHORT Value);

inline UCHAR PlainReadUchar(const volatile void* Address)
{
    if (InHostPlainRegion(Address)) return HostPlainReadUchar(Address);
    return *static_cast<const volatile UCHAR*>(Address);
}
inline USHORT PlainReadUshort(const volatile void* Address)
{
    if (InHostPlainRegion(Address)) return HostPlainReadUshort(Address);
    return *static_cast<const volatile USHORT*>(Address);
}
inline VOID PlainWriteUshort(volatile void* Address, USHORT Value)
{
    if (InHostPlainRegion(Address)) {
        HostPlainWriteUshort(Address, Value);
    } else {
        *static_cast<volatile USHORT*>(Address) = Value;
    }
}
