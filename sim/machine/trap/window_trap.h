// Plain memory accesses to device windows. Some driver paths dereference a mapped window
// directly instead of calling the port driver's register routines. The port stand-in hands
// out every mapping from a region of host address space that traps any access; the fault
// handler decodes the x86 instruction that faulted (x86_decode.h), lets the handler perform
// the access, writes the result into the faulting context (destination register, flags) and
// resumes after the instruction; when the instruction is part of a short move loop, the
// handler emulates the loop on while it touches the window (move_loop.h: one fault per block
// moved, not one per word). In code declared patchable a site that faulted once becomes a call
// that does the same without a fault (code_patches.h). One trap serves the process: the
// signal handler is process-wide, and serves the host build and loaded NT images alike.
//
// A fault outside the region goes to the server of outside faults when one is set (the write
// watches, write_watch.h), and otherwise to the SIGSEGV handler that was installed before (or
// to the default action). An instruction the decoder does not know is reported to the handler
// and on stderr, and then the default action ends the process at that instruction.
//
// Under AddressSanitizer the test environment sets ASAN_OPTIONS=handle_segv=0, so that the
// sanitizer leaves SIGSEGV to this trap.
#pragma once

#include "sim/machine/trap/code_patches.h"
#include "sim/machine/trap/trap_region.h"

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class WindowTrap {
public:
    static constexpr std::size_t kRegionBytes = std::size_t{64} << 20;

    // The process-wide trap, created on first use with a reserved region of kRegionBytes.
    static WindowTrap& instance();
    // The trap if it has been created, else nullptr (then no address is in its region): the
    // host build's plain accesses ask this on every access.
    static WindowTrap* existing() { return existing_; }

    // A fresh page-aligned slice of trapping address space, never handed out twice while
    // any slice is still held. Throws std::length_error when the region is used up.
    std::uintptr_t reserve(std::size_t length) { return region_.reserve(length); }
    // Gives back a slice that reserve() handed out. Once every slice is back (the stand-in
    // that held them is gone), the region is handed out again from its start, so that a
    // process running one machine after another neither runs out of region nor sees the
    // windows of a later machine anywhere but where the first machine had them.
    void release(std::uintptr_t slice) { region_.release(slice); }
    bool contains(std::uintptr_t address) const { return region_.contains(address); }

    // Only one handler at a time (the running port stand-in); nullptr detaches. The region
    // is published to the host build's plain accesses while a handler is attached, so that
    // they call the handler directly; without one they fault and the fault reports them.
    void setHandler(TrapHandler* handler);
    TrapHandler* handler() const { return region_.handler(); }

    // Faults outside the region are offered to `server` first (nullptr: none); it returns
    // true when it took the fault and the faulting instruction may run again.
    using OutsideFaultServer = bool (*)(std::uintptr_t address);
    void serveOutsideFaults(OutsideFaultServer server) { outsideFaults_ = server; }

    // Accesses served (one per trapped or emulated instruction that touched the region),
    // faults taken (one per trap; a move loop is served by one), entries through patched
    // sites (each served what a fault would have), and accesses the handler refused.
    std::uint64_t trapsServed() const { return region_.served(); }
    std::uint64_t faults() const { return faults_; }
    std::uint64_t patchedEntries() const { return patches_.entries(); }
    std::uint64_t refused() const { return region_.refused(); }

    // Declares [begin, begin + length) patchable: code mapped read/execute, that does not
    // change while it is declared and that is entered only at the targets of its own relative
    // branches and at `entries` (the owner's other code addresses: the entry point, the
    // relocated addresses that point into the code). Ranges of one owner may share `entries`.
    void allowPatching(std::uintptr_t begin, std::size_t length, std::vector<std::uintptr_t> entries)
    {
        patches_.allowPatching(begin, length, std::move(entries));
    }
    // Gives each patched site in [begin, begin + length) its original bytes back and forgets
    // the ranges declared there; the owner calls it before its code goes.
    void forgetPatching(std::uintptr_t begin, std::size_t length) noexcept { patches_.forgetPatching(begin, length); }
    // Sites patched now, and the bytes a site replaces (0 when no site starts at `address`).
    std::size_t patchedSites() const { return patches_.sites(); }
    unsigned patchedLength(std::uintptr_t address) const
    {
        return patches_.lengthAt(static_cast<std::uint32_t>(address));
    }

    // A plain access to the region served by a direct call rather than a fault (the host
    // build's plain-access helpers, for addresses in the published region): the handler sees
    // it as it sees a trapped one, and a refusal gives the same all-ones read or dropped
    // write. Needs an attached handler.
    std::uint32_t serveRead(std::uintptr_t address, unsigned width) { return region_.serveRead(address, width); }
    void serveWrite(std::uintptr_t address, unsigned width, std::uint32_t value)
    {
        region_.serveWrite(address, width, value);
    }

private:
    WindowTrap();
    // The process's SIGSEGV handler.
    static void onFault(int signal, siginfo_t* info, void* context);

    trap::TrapRegion region_;
    trap::CodePatches patches_;
    OutsideFaultServer outsideFaults_ = nullptr;
    std::uint64_t faults_ = 0;
    static inline WindowTrap* existing_ = nullptr;
};

}  // namespace sim
