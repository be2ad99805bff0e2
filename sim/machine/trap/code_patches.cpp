#include "sim/machine/trap/code_patches.h"

#include "sim/machine/trap/signal_safe_write.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The patched entry. A site's call lands here with the site's end on the stack; the registers
// and flags are saved below it (pushfd, pushad) and the entry is called with a pointer to
// them, on a 16-byte aligned stack and with the floating-point and vector state saved, as a
// signal handler would run. The entry rewrites the saved state, puts where the code goes on
// into the slot of the call's return address, and returns the address the saved state must be
// at for the stack pointer the code goes on with (the same place unless the emulation moved
// the stack pointer, when the state is moved there first); the saved state is then restored
// and `ret` goes on.
extern "C" void sim_window_trap_patched_entry();
extern "C" __attribute__((visibility("hidden"), used)) std::uint32_t* sim_window_trap_serve_patched(
    std::uint32_t* frame);

asm(R"(
    .text
    .globl sim_window_trap_patched_entry
    .hidden sim_window_trap_patched_entry
    .type sim_window_trap_patched_entry, @function
sim_window_trap_patched_entry:
    pushfl
    pushal
    cld
    movl %esp, %ebp
    andl $-16, %esp
    subl $512, %esp
    fxsave (%esp)
    subl $16, %esp
    movl %ebp, (%esp)
    call sim_window_trap_serve_patched
    fxrstor 16(%esp)
    cmpl %ebp, %eax
    je 3f
    movl %ebp, %esi
    movl %eax, %edi
    movl $10, %ecx
    ja 2f
    movl %eax, %esp
    rep movsl
    jmp 3f
2:
    leal 36(%ebp), %esi
    leal 36(%eax), %edi
    std
    rep movsl
    cld
3:
    movl %eax, %esp
    popal
    popfl
    ret
    .size sim_window_trap_patched_entry, .-sim_window_trap_patched_entry
)");

extern "C" std::uint32_t* sim_window_trap_serve_patched(std::uint32_t* frame)
{
    return sim::trap::CodePatches::active()->servePatched(frame);
}

namespace sim::trap {

using x86::ReplacedBytes;
using x86::Step;

namespace {

constexpr std::uintptr_t kPage = 4096;

// The most bytes a patched site replaces, and the call rel32 it starts with.
constexpr unsigned kLongestPatch = ReplacedBytes::kMostBytes;
constexpr unsigned kPatchCallLength = 5;
constexpr std::uint8_t kCallRel32 = 0xE8;
constexpr std::uint8_t kBreakpoint = 0xCC;  // the rest of a site longer than the call

// Saved state of a patched site's entry, in the order pushad and pushfd leave it, and the
// call's return address above.
constexpr unsigned kFrameEsp = 3;  // the stack pointer as pushad saw it
constexpr unsigned kFrameFlags = 8;
constexpr unsigned kFrameReturn = 9;
constexpr unsigned kFrameWords = 10;
constexpr unsigned frameSlotOf(unsigned reg) { return 7 - reg; }

// Writes `bytes` over code mapped read/execute.
bool writeCode(std::uint32_t address, const std::uint8_t* bytes, unsigned length)
{
    const std::uintptr_t first = address & ~(kPage - 1);
    const std::size_t span = ((address + length + kPage - 1) & ~(kPage - 1)) - first;
    void* pages = reinterpret_cast<void*>(first);
    if (::mprotect(pages, span, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes, length);
    return ::mprotect(pages, span, PROT_READ | PROT_EXEC) == 0;
}

// Whether any byte of the range, read as the start of a relative branch, would go into
// (start, end): every real branch is among them, so a false alarm only costs the patch.
bool branchLandsInside(const PatchableRange& range, std::uint32_t start, std::uint32_t end)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(range.begin));
    const std::size_t size = range.end - range.begin;
    for (std::size_t at = 0; at < size; ++at) {
        std::uint32_t target = 0;
        if (x86::branchTarget(bytes + at, size - at, range.begin + static_cast<std::uint32_t>(at), target) &&
            target > start && target < end) {
            return true;
        }
    }
    return false;
}

}  // namespace

CodePatches::CodePatches(TrapRegion& region) : region_(region) { active_ = this; }

CodePatches::~CodePatches()
{
    if (active_ == this) active_ = nullptr;
}

std::size_t CodePatches::indexOf(std::uint32_t address) const
{
    auto at = std::lower_bound(replaced_.begin(), replaced_.end(), address,
                               [](const ReplacedBytes& site, std::uint32_t value) { return site.begin < value; });
    return at != replaced_.end() && at->begin == address ? static_cast<std::size_t>(at - replaced_.begin())
                                                         : replaced_.size();
}

PatchableRange* CodePatches::rangeAt(std::uint32_t address)
{
    for (PatchableRange& range : ranges_) {
        if (address - range.begin < range.end - range.begin) return &range;
    }
    return nullptr;
}

unsigned CodePatches::lengthAt(std::uint32_t address) const
{
    const std::size_t i = indexOf(address);
    return i < replaced_.size() ? replaced_[i].length : 0;
}

std::uint32_t* CodePatches::servePatched(std::uint32_t* frame)
{
    const std::uint32_t start = frame[kFrameReturn] - kPatchCallLength;
    x86::Registers regs{};
    for (unsigned i = 0; i < 8; ++i) regs.r[i] = frame[frameSlotOf(i)];
    regs.r[4] = frame[kFrameEsp] + 8;  // above the flags and the call's return address
    regs.eflags = frame[kFrameFlags];

    const std::size_t index = indexOf(start);
    if (index == replaced_.size()) {
        say("window trap: a call from a patch that is no longer known\n");
        std::abort();
    }
    const unsigned length = replaced_[index].length;
    std::uint32_t next = start;
    std::shared_ptr<SiteDecoding> decoding = decodings_[index];
    if (region_.handler() != nullptr && decoding == nullptr) {
        x86::Instruction first;
        const x86::Code code(start, replaced_);
        x86::Decoder decoder(code, regs);
        if (decoder.decode(first)) {
            decoding = std::make_shared<SiteDecoding>(first, replaced_);
            decodings_[index] = decoding;
        }
    }
    if (region_.handler() != nullptr && decoding != nullptr) {
        ++entries_;
        x86::Instruction in = decoding->first;
        in.address = addressOf(in, regs);
        next = serveAt(region_, start, in, regs, decoding->following);
        next = runThrough(region_, start, length, next, regs, decoding->following);
    } else {
        // Nothing to serve it with: the site gets its own bytes back and the processor runs
        // them, faulting into whatever a fault there does now.
        unpatch(start);
    }

    for (unsigned i = 0; i < 8; ++i) {
        if (i != 4) frame[frameSlotOf(i)] = regs.r[i];
    }
    frame[kFrameFlags] = settledFlags(regs);
    frame[kFrameReturn] = next;
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(regs.r[4] - 4 * kFrameWords));
}

unsigned CodePatches::patch(std::uint32_t start, unsigned firstLength)
{
    PatchableRange* range = rangeAt(start);
    if (range == nullptr || indexOf(start) != replaced_.size() ||
        std::find(range->unfit.begin(), range->unfit.end(), start) != range->unfit.end()) {
        return 0;
    }
    const unsigned length = coverOf(*range, start, firstLength);
    if (length == 0) {
        range->unfit.push_back(start);
        return 0;
    }
    ReplacedBytes site;
    site.begin = start;
    site.length = length;
    std::memcpy(site.original.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start)), length);
    std::array<std::uint8_t, kLongestPatch> bytes;
    bytes.fill(kBreakpoint);
    bytes[0] = kCallRel32;
    const std::uint32_t entry =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&sim_window_trap_patched_entry));
    const std::uint32_t displacement = entry - (start + kPatchCallLength);
    std::memcpy(&bytes[1], &displacement, 4);
    if (!writeCode(start, bytes.data(), length)) {
        writeCode(start, site.original.data(), length);
        range->unfit.push_back(start);
        return 0;
    }
    auto at = std::lower_bound(replaced_.begin(), replaced_.end(), start,
                               [](const ReplacedBytes& s, std::uint32_t value) { return s.begin < value; });
    decodings_.insert(decodings_.begin() + (at - replaced_.begin()), nullptr);
    replaced_.insert(at, site);
    return length;
}

// The bytes a patch at `start` replaces: the first instruction and as many more after it as
// reach a call's length, all forms the emulation runs; 0 when the site cannot take a patch
// (the instructions do not fit, reach past the range or into another patch, or an entry or a
// relative branch lands inside them). A single instruction is entered only at its start, so
// the landing checks matter for a patch of several.
unsigned CodePatches::coverOf(const PatchableRange& range, std::uint32_t start, unsigned firstLength) const
{
    unsigned length = firstLength;
    while (length < kPatchCallLength) {
        // The decoder must not read past the range, where nothing may be mapped.
        if (std::uint64_t{start} + length + kLongestPatch + 8 > range.end) return 0;
        const Step step = decodeStep(x86::Code(start + length, replaced_));
        if (step.kind != Step::Kind::Register && step.kind != Step::Kind::Memory) return 0;
        length += step.length;
    }
    const std::uint32_t end = start + length;
    if (length > kLongestPatch || end > range.end || end < start) return 0;
    for (const ReplacedBytes& site : replaced_) {
        if (site.begin < end && start < site.begin + site.length) return 0;
    }
    auto entry = std::upper_bound(range.entries.begin(), range.entries.end(), start);
    if (entry != range.entries.end() && *entry < end) return 0;
    if (length > firstLength && branchLandsInside(range, start, end)) return 0;
    return length;
}

void CodePatches::unpatch(std::uint32_t start)
{
    const std::size_t index = indexOf(start);
    if (index == replaced_.size()) return;
    const ReplacedBytes& site = replaced_[index];
    if (!writeCode(site.begin, site.original.data(), site.length)) {
        say("window trap: cannot give a patched site its bytes back\n");
        std::abort();
    }
    replaced_.erase(replaced_.begin() + static_cast<std::ptrdiff_t>(index));
    decodings_.erase(decodings_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CodePatches::allowPatching(std::uintptr_t begin, std::size_t length, std::vector<std::uintptr_t> entries)
{
    const auto first = static_cast<std::uint32_t>(begin);
    const auto end = static_cast<std::uint32_t>(begin + length);
    if (length == 0 || end < first) throw std::invalid_argument("window trap: an empty or wrapping range of code");
    for (const PatchableRange& range : ranges_) {
        if (range.begin < end && first < range.end) {
            throw std::logic_error("window trap: code declared patchable twice; the first owner never forgot it");
        }
    }
    PatchableRange range;
    range.begin = first;
    range.end = end;
    for (std::uintptr_t entry : entries) {
        if (entry - begin < length) range.entries.push_back(static_cast<std::uint32_t>(entry));
    }
    std::sort(range.entries.begin(), range.entries.end());
    ranges_.push_back(std::move(range));
}

void CodePatches::forgetPatching(std::uintptr_t begin, std::size_t length) noexcept
{
    for (std::size_t i = 0; i < replaced_.size();) {
        const ReplacedBytes& site = replaced_[i];
        if (site.begin - begin < length) {
            // Forgotten even if its bytes cannot be written back: the code is about to go.
            if (!writeCode(site.begin, site.original.data(), site.length)) {
                say("window trap: cannot give a patched site its bytes back\n");
            }
            replaced_.erase(replaced_.begin() + static_cast<std::ptrdiff_t>(i));
            decodings_.erase(decodings_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    std::erase_if(ranges_, [&](const PatchableRange& range) { return range.begin - begin < length; });
}

}  // namespace sim::trap
