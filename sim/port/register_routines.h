// The bodies of the port routines a miniport calls for every register access and stall, as
// inline functions: the host build's ScsiPort* routines (scsiport_routines.cpp) and the
// wrappers a loaded image is bound to (image_routines.cpp) both expand them, so that an
// image's register access costs one call into the stand-in, as the host build's does. They
// are always inlined, so that each routine's access is compiled for its own space and width.
#pragma once

#include "sim/port/active_call.h"

#include <cstdint>

namespace sim::port::routines {

[[gnu::always_inline]] inline std::uint32_t readRegister(const char* name, Routine routine, Space space,
                                                         const volatile void* address, unsigned width)
{
    return activePort(name).readRegister(routine, space, reinterpret_cast<std::uintptr_t>(address), width);
}

[[gnu::always_inline]] inline void writeRegister(const char* name, Routine routine, Space space, volatile void* address,
                                                 unsigned width, std::uint32_t value)
{
    activePort(name).writeRegister(routine, space, reinterpret_cast<std::uintptr_t>(address), width, value);
}

[[gnu::always_inline]] inline void stallExecution(ULONG delay) { activePort("ScsiPortStallExecution").stall(delay); }

[[gnu::always_inline]] inline UCHAR readPortUchar(PUCHAR port)
{
    return static_cast<UCHAR>(readRegister("ScsiPortReadPortUchar", Routine::ReadPortUchar, Space::Io, port, 1));
}

[[gnu::always_inline]] inline void writePortUchar(PUCHAR port, UCHAR value)
{
    writeRegister("ScsiPortWritePortUchar", Routine::WritePortUchar, Space::Io, port, 1, value);
}

[[gnu::always_inline]] inline ULONG readPortUlong(PULONG port)
{
    return readRegister("ScsiPortReadPortUlong", Routine::ReadPortUlong, Space::Io, port, 4);
}

[[gnu::always_inline]] inline void writePortUlong(PULONG port, ULONG value)
{
    writeRegister("ScsiPortWritePortUlong", Routine::WritePortUlong, Space::Io, port, 4, value);
}

[[gnu::always_inline]] inline UCHAR readRegisterUchar(PUCHAR reg)
{
    return static_cast<UCHAR>(
        readRegister("ScsiPortReadRegisterUchar", Routine::ReadRegisterUchar, Space::Memory, reg, 1));
}

[[gnu::always_inline]] inline void writeRegisterUchar(PUCHAR reg, UCHAR value)
{
    writeRegister("ScsiPortWriteRegisterUchar", Routine::WriteRegisterUchar, Space::Memory, reg, 1, value);
}

}  // namespace sim::port::routines
