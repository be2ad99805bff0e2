// Where the window trap's region lies, as the trap publishes it once faults in it are served
// (empty before), for the host build's inline plain-access check: an access anywhere else
// needs no call.
#pragma once

#include "nt_types.h"

extern "C" ULONG HostPlainRegionBase;
extern "C" ULONG HostPlainRegionSize;

inline BOOLEAN InHostPlainRegion(const volatile void* Address)
{
    return reinterpret_cast<ULONG>(Address) - HostPlainRegionBase < HostPlainRegionSize;
}
