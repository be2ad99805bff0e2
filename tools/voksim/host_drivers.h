// The host build of the three drivers, linked into this program.
#pragma once

#include "sim/port/port_driver.h"

namespace vok520x {
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}
namespace VOK640X {
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}
namespace vok7160 {
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}
