// The one way a driver touches a device window or a shared buffer directly, rather than
// through the port driver's register routines: a single volatile access of the given width,
// so that the compiler neither merges, splits nor drops it.
#pragma once

#include "nt_types.h"

#if defined(VOK_HOST_BUILD)
// The host build's plain accesses are served by the simulator it runs in; this is the one
// place the contract reaches out of port/, and only in that build.
#include "../sim/machine/host_plain_access.h"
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
