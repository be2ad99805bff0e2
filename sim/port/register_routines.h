// The bodies of the port routines a miniport calls for every register access and stall, as
// inline functions: the host build's ScsiPort* routines (scsiport_routines.cpp) and the
// wrappers a loaded image is bound to (image_routines.cpp) both expand them, so that an
// image's register access costs one call into the stand-in, as the host build's does.
#pragma once

#include "sim/port/active_call.h"

#include <cstdint>

namespace sim::port::routines {

inline std::uint32_t readRegister(const char* name, Routine routine, Space space, const volatile void* address,
                                  unsigned width)
{
    return activePort(name).readRegister(routine, space, reinterpret_cast<std::uintptr_t>(address), width);
}

inline void writeRegister(const char* name, Routine routine, Space space, volatile void* address, unsigned width,
                          std::uint32_t value)
{
    activePort(name).writeRegister(routine, space, reinterpret_cast<std::uintptr_t>(address), width, value);
}

inline void stallExecution(ULONG delay) { activePort("ScsiPortStallExecution").stall(delay); }

inline UCHAR readPortUchar(PUCHAR port)
{
    return static_cast<UCHAR>(readRegister("ScsiPortReadPortUchar", Routine::ReadPortUchar, Space::Io, port, 1));
}

inline void writePortUchar(PUCHAR port, UCHAR value)
{
    writeRegister("ScsiPortWritePortUchar", Routine::WritePortUchar, Space::Io, port, 1, value);
}

inline ULONG readPortUlong(PULONG port)
{
    return readRegister("ScsiPortReadPortUlong", Routine::ReadPortUlong, Space::Io, port, 4);
}

inline void writePortUlong(PULONG port, ULONG value)
{
    writeRegister("ScsiPortWritePortUlong", Routine::WritePortUlong, Space::Io, port, 4, value);
}

inline UCHAR readRegisterUchar(PUCHAR reg)
{
    return static_cast<UCHAR>(
        readRegister("ScsiPortReadRegisterUchar", Routine::ReadRegisterUchar, Space::Memory, reg, 1));
}

inline void writeRegisterUchar(PUCHAR reg, UCHAR value)
{
    writeRegister("ScsiPortWriteRegisterUchar", Routine::WriteRegisterUchar, Space::Memory, reg, 1, value);
}

}  // namespace sim::port::routines
