// Patched sites. Code that its owner declares patchable (a loaded image's code sections)
// faults once per instruction site at most: once a fault at a site is served, the site's
// first whole instructions (five bytes at least) become a call to the patched entry, which
// saves the registers and flags, runs the same decoding and emulation as the fault handler on
// them and goes on where the emulation ends. The site is patched only when nothing can reach
// the inside of the bytes replaced: a single instruction of five bytes or more, or a run of
// instructions the emulation knows that no relative branch of the code, no entry named by its
// owner and no other patched site lands in. The emulation reads the original bytes of patched
// sites, so a loop through a patched site is emulated as the fault handler emulated it. A
// patched site reached while no handler is attached gets its own bytes back, so that the
// processor faults there as before. A site that cannot be patched keeps faulting.
#pragma once

#include "sim/machine/trap/move_loop.h"
#include "sim/machine/trap/trap_region.h"
#include "sim/machine/trap/x86_decode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim::trap {

// A patched site's first instruction (its memory address still to be worked out from the
// registers of each entry) and the instructions after it, decoded as the loop reaches them.
struct SiteDecoding {
    SiteDecoding(const x86::Instruction& instruction, const std::vector<x86::ReplacedBytes>& replaced)
        : first(instruction), following(replaced)
    {}
    x86::Instruction first;
    Steps following;
};

// A range of code declared patchable, the addresses its owner says may be entered, and the
// sites in it found unfit for a patch (so that their next fault does not look again).
struct PatchableRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> entries;  // sorted
    std::vector<std::uint32_t> unfit;
};

// The process's patched sites; one exists at a time (the trap's), and the patched entry
// serves its sites.
class CodePatches {
public:
    explicit CodePatches(TrapRegion& region);
    ~CodePatches();
    CodePatches(const CodePatches&) = delete;
    CodePatches& operator=(const CodePatches&) = delete;

    // See WindowTrap::allowPatching and forgetPatching.
    void allowPatching(std::uintptr_t begin, std::size_t length, std::vector<std::uintptr_t> entries);
    void forgetPatching(std::uintptr_t begin, std::size_t length) noexcept;
    std::size_t sites() const { return replaced_.size(); }
    unsigned lengthAt(std::uint32_t address) const;
    std::uint64_t entries() const { return entries_; }

    // The bytes patched sites replaced, by address: the decoder reads code through them.
    const std::vector<x86::ReplacedBytes>& replaced() const { return replaced_; }

    // After a fault at `start` was served: replaces the site's first whole instructions (at
    // least a call's five bytes) by a call to the patched entry, when the site lies in code
    // declared patchable and nothing can land inside the bytes replaced. Returns the bytes
    // replaced, or 0 when the site stays as it is.
    unsigned patch(std::uint32_t start, unsigned firstLength);

    // A patched site's call, on the state its entry saved: what a fault at the site would
    // have done. Returns where the saved state must be for the stack pointer the code goes
    // on with.
    std::uint32_t* servePatched(std::uint32_t* frame);
    // The patches the entry serves.
    static CodePatches* active() { return active_; }

private:
    // Where the site starting at `address` lies in replaced_ (and decodings_), or sites().
    std::size_t indexOf(std::uint32_t address) const;
    PatchableRange* rangeAt(std::uint32_t address);
    unsigned coverOf(const PatchableRange& range, std::uint32_t start, unsigned firstLength) const;
    void unpatch(std::uint32_t start);

    TrapRegion& region_;
    std::vector<PatchableRange> ranges_;
    // The sites by address (they never overlap): the bytes each replaced and, in the same
    // order, each one's decoding once it has been entered. The handler may run code that
    // patches another site and so moves these records: an entry holds the decoding it uses.
    std::vector<x86::ReplacedBytes> replaced_;
    std::vector<std::shared_ptr<SiteDecoding>> decodings_;
    std::uint64_t entries_ = 0;
    static inline CodePatches* active_ = nullptr;
};

}  // namespace sim::trap
