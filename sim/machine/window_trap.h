// Plain memory accesses to device windows. Some driver paths dereference a mapped window
// directly instead of calling the port driver's register routines. The port stand-in hands
// out every mapping from a region of host address space that traps any access; the fault
// handler decodes the x86 instruction that faulted (the plain moves and zero/sign-extending
// loads of 8, 16 and 32 bits that compilers emit for a volatile access, compares and tests
// against memory, and the read-modify-write arithmetic and logic forms), lets the handler
// perform the access, writes the result into the faulting context (destination register,
// flags) and resumes after the instruction; when the instruction is part of a short move
// loop, the handler emulates the loop on while it touches the window (one fault per block
// moved, not one per word). One trap serves the process: the signal handler
// is process-wide, and serves the host build and loaded NT images alike.
//
// Code that its owner declares patchable (a loaded image's code sections) faults once per
// instruction site at most: once a fault at a site is served, the site's first whole
// instructions (five bytes at least) become a call to the trap's entry, which saves the
// registers and flags, runs the same decoding and emulation as the fault handler on them and
// goes on where the emulation ends. The site is patched only when nothing can reach the inside
// of the bytes replaced: a single instruction of five bytes or more, or a run of instructions
// the emulation knows that no relative branch of the code, no entry named by its owner and no
// other patched site lands in. The emulation reads the original bytes of patched sites, so a
// loop through a patched site is emulated as the fault handler emulated it. A patched site
// reached while no handler is attached gets its own bytes back, so that the processor faults
// there as before. A site that cannot be patched keeps faulting.
//
// The region is reserved PROT_NONE on first use; slices are handed out page-aligned with one
// unmapped guard page after each, so an access just past a mapping still traps but belongs to
// no slice. A fault outside the region is a watched write when it hits a page a WriteWatch
// protects (write_watch.h), and otherwise goes to the SIGSEGV handler that was installed before
// (or to the default action). An instruction the decoder does not know is reported to the
// handler and on stderr, and then the default action ends the process at that instruction.
//
// Under AddressSanitizer the test environment sets ASAN_OPTIONS=handle_segv=0, so that the
// sanitizer leaves SIGSEGV to this trap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Tells the host build's inline plain-access check where the region is (host_plain_access.cpp).
void publishPlainRegion(std::uintptr_t base, std::size_t size);

class TrapHandler {
public:
    virtual ~TrapHandler() = default;
    // Serve a trapped access. Returning false marks the access as refused (counted by
    // WindowTrap::refused()); a refused read yields all ones and a refused write is dropped.
    virtual bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) = 0;
    virtual bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) = 0;
    // An instruction the decoder does not know touched the region; the process cannot go on
    // with it, so the handler is told before the default fault action.
    virtual void undecodable(std::uintptr_t address, const std::string& instructionBytes) = 0;
};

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
    std::uintptr_t reserve(std::size_t length);
    // Gives back a slice that reserve() handed out. Once every slice is back (the stand-in
    // that held them is gone), the region is handed out again from its start, so that a
    // process running one machine after another neither runs out of region nor sees the
    // windows of a later machine anywhere but where the first machine had them.
    void release(std::uintptr_t slice);
    bool contains(std::uintptr_t address) const { return address - base_ < size_; }

    // Only one handler at a time (the running port stand-in); nullptr detaches.
    void setHandler(TrapHandler* handler) { handler_ = handler; }
    TrapHandler* handler() const { return handler_; }

    // Accesses served (one per trapped or emulated instruction that touched the region),
    // faults taken (one per trap; a move loop is served by one), entries through patched
    // sites (each served what a fault would have), and accesses the handler refused.
    std::uint64_t trapsServed() const { return served_; }
    std::uint64_t faults() const { return faults_; }
    std::uint64_t patchedEntries() const { return patchedEntries_; }
    std::uint64_t refused() const { return refused_; }

    // Declares [begin, begin + length) patchable: code mapped read/execute, that does not
    // change while it is declared and that is entered only at the targets of its own relative
    // branches and at `entries` (the owner's other code addresses: the entry point, the
    // relocated addresses that point into the code). Ranges of one owner may share `entries`.
    void allowPatching(std::uintptr_t begin, std::size_t length, std::vector<std::uintptr_t> entries);
    // Gives each patched site in [begin, begin + length) its original bytes back and forgets
    // the ranges declared there; the owner calls it before its code goes.
    void forgetPatching(std::uintptr_t begin, std::size_t length) noexcept;
    // Sites patched now, and the bytes a site replaces (0 when no site starts at `address`).
    std::size_t patchedSites() const;
    unsigned patchedLength(std::uintptr_t address) const;

    // A plain access to the region served by a direct call rather than a fault (the host
    // build's plain-access helpers): the handler sees it as it sees a trapped one, and a
    // refusal gives the same all-ones read or dropped write. Needs an attached handler.
    std::uint32_t serveRead(std::uintptr_t address, unsigned width);
    void serveWrite(std::uintptr_t address, unsigned width, std::uint32_t value);

    std::uintptr_t regionBase() const { return base_; }
    std::size_t regionSize() const { return size_; }

    ~WindowTrap();

private:
    WindowTrap();
    friend struct WindowTrapSignal;
    struct Patches;

    std::uintptr_t base_ = 0;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    std::size_t held_ = 0;   // slices handed out and not given back
    TrapHandler* handler_ = nullptr;
    std::uint64_t served_ = 0;
    std::uint64_t faults_ = 0;
    std::uint64_t patchedEntries_ = 0;
    std::uint64_t refused_ = 0;
    std::unique_ptr<Patches> patches_;
    static inline WindowTrap* existing_ = nullptr;
};

}  // namespace sim
