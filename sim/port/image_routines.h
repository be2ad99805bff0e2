// The port routines as a loaded NT image calls them. Code built by the NT toolchain follows
// the platform's ABI: an 8-byte record comes back in EDX:EAX, and the stack may be aligned
// to 4 bytes only. Each entry here is a routine with exactly that ABI, bound by name to an
// image's imports by the PE loader.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sim::port {

struct ImageRoutine {
    std::string_view name;  // undecorated export name, as SCSIPORT.SYS exports it
    void* address;
    unsigned argumentBytes;  // stdcall: bytes the callee pops; cdecl: 0
    bool variadic;  // cdecl
};

std::span<const ImageRoutine> imageRoutines();

}  // namespace sim::port
