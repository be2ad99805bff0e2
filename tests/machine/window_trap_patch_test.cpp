// Patched sites of the window trap: code declared patchable (as the loader declares an
// image's code) faults once at a move loop's site, and every later run enters through the
// patch. Each loop is run many times on patchable code and the same number of times on code
// that is not (where every run faults), from the same states against the same device, and
// both must leave the same accesses in the same order and widths, the same values, registers,
// flags, simulated time and counters.
#include "sim/machine/machine.h"
#include "sim/machine/trap/window_trap.h"

#include "code_runner.h"
#include "test_devices.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace sim {
namespace {

using test::Access;
using test::CodeRunner;
using test::CpuState;
using test::MappedCode;

constexpr std::uint32_t kWindowBase = 0xC8000;
constexpr std::uint32_t kWindowLength = 0x4000;
constexpr std::uint32_t kPortOffset = 0x3900;  // the data port the loops move through
constexpr int kCalls = 12;

// A data port: each read gives the next value of a sequence; every access is kept in order.
class SequencePort : public BusDevice {
public:
    std::uint32_t read(std::uint32_t offset, unsigned width) override
    {
        const std::uint32_t value = ((0x9E3779B1u * ++reads_) >> 5) & widthMask(width);
        log.push_back({false, offset, width, value});
        return value;
    }
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override
    {
        log.push_back({true, offset, width, value});
    }

    std::vector<Access> log;

private:
    std::uint32_t reads_ = 0;
};

// The port stand-in's part: the slice stands for the device window; the accesses whose
// ordinal (counted from 0 over reads and writes) is in `refuse` are refused.
class Forward : public TrapHandler {
public:
    Forward(AddressSpace& memory, std::uintptr_t slice) : memory_(memory), slice_(slice) {}

    bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) override
    {
        if (refuse.count(ordinal_++) != 0) return false;
        value = memory_.read(physicalOf(address), width);
        return true;
    }
    bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) override
    {
        if (refuse.count(ordinal_++) != 0) return false;
        memory_.write(physicalOf(address), width, value);
        return true;
    }
    void undecodable(std::uintptr_t, const std::string&) override {}

    std::set<std::uint64_t> refuse;

private:
    std::uint32_t physicalOf(std::uintptr_t address) const
    {
        return kWindowBase + static_cast<std::uint32_t>(address - slice_);
    }

    AddressSpace& memory_;
    std::uintptr_t slice_;
    std::uint64_t ordinal_ = 0;
};

// A move loop: edx holds the window base the port is reached from (the slice itself when the
// loop adds the port's offset as the image's compiler does, else the port), ebx the buffer,
// edi the buffer's end.
struct Loop {
    const char* what;
    std::vector<std::uint8_t> code;
    unsigned site;  // offset of the instruction that touches the window
    unsigned patchLength;  // bytes the patch replaces; 0: the site cannot be patched
    bool displacedPort;  // the port is at edx + kPortOffset
    bool wordReads;  // read k of a run fills word k of the buffer
    std::uint64_t accessesPerCall;  // to the window
    std::uint64_t faultsPerCall;  // on code that is not patched
};

const std::vector<Loop>& loops()
{
    static const std::vector<Loop> list = {
        {"read as the image's compiler emits it: movzwl 0x3900(%edx),%eax; add $2,%ebx; mov %ax,-2(%ebx); "
         "cmp %ebx,%edi; jne",
         {0x0F, 0xB7, 0x82, 0x00, 0x39, 0x00, 0x00, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x43, 0xFE, 0x39, 0xDF, 0x75, 0xEE},
         0,
         7,
         true,
         true,
         64,
         1},
        {"write as the image's compiler emits it: movzwl (%ebx),%eax; add $2,%ebx; mov %ax,0x3900(%edx); "
         "cmp %edi,%ebx; jne",
         {0x0F, 0xB7, 0x03, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x82, 0x00, 0x39, 0x00, 0x00, 0x39, 0xFB, 0x75, 0xEF},
         6,
         7,
         true,
         false,
         64,
         1},
        {"read, the site shorter than a call: movzwl (%edx),%eax and the add after it are replaced",
         {0x0F, 0xB7, 0x02, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x43, 0xFE, 0x39, 0xDF, 0x75, 0xF2},
         0,
         6,
         false,
         true,
         64,
         1},
        {"write, a short store in the middle of the loop: mov %ax,(%edx) and the cmp after it are replaced",
         {0x0F, 0xB7, 0x03, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x02, 0x39, 0xFB, 0x75, 0xF3},
         6,
         5,
         false,
         false,
         64,
         1},
        {"8-bit read, a rel32 jump back: mov (%edx),%al; mov %al,(%ebx); inc %ebx; cmp %ebx,%edi; jne rel32",
         {0x8A, 0x02, 0x88, 0x03, 0x43, 0x39, 0xDF, 0x0F, 0x85, 0xF3, 0xFF, 0xFF, 0xFF},
         0,
         5,
         false,
         false,
         128,
         1},
        {"read, the loop steps the stack pointer down and the code puts it back after (and compares again, so "
         "that the flags do not depend on where the stack is)",
         {0x0F, 0xB7, 0x02, 0x83, 0xEC, 0x04, 0x66, 0x89, 0x03, 0x83, 0xC3, 0x02,
          0x39, 0xDF, 0x75, 0xF0, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00, 0x39, 0xDF},
         0,
         6,
         false,
         true,
         64,
         1},
        {"read, the code lowers the stack pointer and the loop steps it back up",
         {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xB7, 0x02, 0x83, 0xC4,
          0x04, 0x66, 0x89, 0x03, 0x83, 0xC3, 0x02, 0x39, 0xDF, 0x75, 0xF0},
         6,
         6,
         false,
         true,
         64,
         1},
        {"read, eight words apart, the loop steps the stack pointer down a byte a pass (the saved state moves "
         "down over itself)",
         {0x0F, 0xB7, 0x02, 0x4C, 0x83, 0xC3, 0x10, 0x66, 0x89, 0x43,
          0xF0, 0x39, 0xDF, 0x75, 0xF1, 0x83, 0xC4, 0x08, 0x39, 0xDF},
         0,
         7,
         false,
         false,
         8,
         1},
        {"read, eight words apart, the code lowers the stack pointer and the loop steps it back up a byte a pass "
         "(the saved state moves up over itself)",
         {0x83, 0xEC, 0x08, 0x0F, 0xB7, 0x02, 0x44, 0x83, 0xC3, 0x10, 0x66, 0x89, 0x43, 0xF0, 0x39, 0xDF, 0x75, 0xF1},
         3,
         7,
         false,
         false,
         8,
         1},
        {"read with a nop after the site: no patch, one fault per access as before",
         {0x0F, 0xB7, 0x02, 0x90, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x43, 0xFE, 0x39, 0xDF, 0x75, 0xF1},
         0,
         0,
         false,
         true,
         64,
         64},
        {"read entered first at its second instruction (jmp into the loop): no patch over it",
         {0xEB, 0x03, 0x0F, 0xB7, 0x02, 0x66, 0x89, 0x03, 0x83, 0xC3, 0x02, 0x39, 0xDF, 0x75, 0xF3},
         2,
         0,
         false,
         false,
         63,
         1},
    };
    return list;
}

// What kCalls runs of a loop leave.
struct Runs {
    std::vector<CpuState> states;
    std::vector<std::array<std::uint8_t, 128>> buffers;
    std::vector<Access> log;
    SimTime time = 0;
    std::uint64_t served = 0, refused = 0, faults = 0, entries = 0;
};

CpuState stateOfCall(int call)
{
    // Flags the loop's own compare overwrites and one it must leave alone (DF).
    static const std::uint32_t flags[] = {0x202, 0x203, 0x246, 0xA93, 0x602, 0x8D7};
    CpuState in;
    in.eax = 0x11111111u * static_cast<std::uint32_t>(call + 1);
    in.ecx = 0xC0DE0000u + static_cast<std::uint32_t>(call);
    in.esi = ~static_cast<std::uint32_t>(call);
    in.ebp = 0x01010101u * static_cast<std::uint32_t>(call);
    in.eflags = flags[call % std::size(flags)];
    return in;
}

class WindowTrapPatchTest : public ::testing::Test {
protected:
    ~WindowTrapPatchTest() override
    {
        trap.setHandler(nullptr);
        trap.release(slice);
    }

    // Runs the loop kCalls times from stateOfCall() against a fresh machine and port.
    Runs run(const Loop& loop, const MappedCode& code, const std::set<std::uint64_t>& refuse = {})
    {
        Machine machine;
        SequencePort port;
        machine.memory().attach(kWindowBase, kWindowLength, port, isaMemoryCycles(), "window");
        Forward handler(machine.memory(), slice);
        handler.refuse = refuse;
        trap.setHandler(&handler);
        const std::uint64_t served = trap.trapsServed(), refused = trap.refused(), faults = trap.faults(),
                            entries = trap.patchedEntries();
        Runs runs;
        for (int call = 0; call < kCalls; ++call) {
            alignas(4) std::array<std::uint8_t, 128> buffer;
            for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(7 * i + 13 * call);
            CpuState in = stateOfCall(call);
            in.edx = static_cast<std::uint32_t>(slice) + (loop.displacedPort ? 0 : kPortOffset);
            in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
            in.edi = in.ebx + 128;
            runs.states.push_back(code.run(in));
            runs.states.back().ebx -= in.ebx;  // the buffer's place differs from run to run
            runs.states.back().edi -= in.ebx;
            runs.buffers.push_back(buffer);
        }
        trap.setHandler(nullptr);
        runs.log = port.log;
        runs.time = machine.clock().now();
        runs.served = trap.trapsServed() - served;
        runs.refused = trap.refused() - refused;
        runs.faults = trap.faults() - faults;
        runs.entries = trap.patchedEntries() - entries;
        return runs;
    }

    // The same runs as the fault handler serves them, on code that is not patchable.
    void expectSameAsFaulting(const Loop& loop, const Runs& patched, const std::set<std::uint64_t>& refuse = {})
    {
        const MappedCode faulting(loop.code, false);
        const Runs reference = run(loop, faulting, refuse);
        ASSERT_EQ(patched.states.size(), reference.states.size());
        for (std::size_t call = 0; call < reference.states.size(); ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            EXPECT_EQ(patched.states[call], reference.states[call]);
            EXPECT_EQ(patched.buffers[call], reference.buffers[call]);
        }
        EXPECT_EQ(patched.log, reference.log);
        EXPECT_EQ(patched.time, reference.time);
        EXPECT_EQ(patched.served, reference.served);
        EXPECT_EQ(patched.refused, reference.refused);
        EXPECT_EQ(reference.faults, loop.faultsPerCall * kCalls);
        EXPECT_EQ(reference.entries, 0u);
        EXPECT_EQ(reference.served, loop.accessesPerCall * kCalls);
    }

    WindowTrap& trap = WindowTrap::instance();
    std::uintptr_t slice = trap.reserve(kWindowLength);
};

TEST_F(WindowTrapPatchTest, ALoopRunThroughItsPatchedSiteDoesWhatTheFaultsDid)
{
    for (const Loop& loop : loops()) {
        SCOPED_TRACE(loop.what);
        const std::size_t sitesBefore = trap.patchedSites();
        Runs patched;
        {
            const MappedCode code(loop.code, true);
            patched = run(loop, code);
            EXPECT_EQ(trap.patchedLength(code.address() + loop.site), loop.patchLength);
            EXPECT_EQ(trap.patchedSites() - sitesBefore, loop.patchLength != 0 ? 1u : 0u);
        }
        EXPECT_EQ(trap.patchedSites(), sitesBefore) << "the patches go with the code";
        if (loop.patchLength != 0) {
            EXPECT_EQ(patched.faults, 1u) << "the first run faults and patches the site";
            EXPECT_EQ(patched.entries, static_cast<std::uint64_t>(kCalls - 1));
        } else {
            EXPECT_EQ(patched.faults, loop.faultsPerCall * kCalls);
            EXPECT_EQ(patched.entries, 0u);
        }
        expectSameAsFaulting(loop, patched);
    }
}

TEST_F(WindowTrapPatchTest, RefusalsInsideAPatchedLoopAreTheFaultsRefusals)
{
    // Accesses of the first run (served by the fault), of later runs (through the patch),
    // and one at the edge of a block.
    const std::set<std::uint64_t> refuse = {3, 4, 5, 63, 64, 200, 201, 202, 255, 256, 640, 641, 700};
    for (const Loop& loop : loops()) {
        if (loop.patchLength == 0) continue;
        SCOPED_TRACE(loop.what);
        Runs patched;
        {
            const MappedCode code(loop.code, true);
            patched = run(loop, code, refuse);
        }
        const std::uint64_t perCall = loop.accessesPerCall;
        std::uint64_t expectedRefusals = 0;
        for (std::uint64_t ordinal : refuse) expectedRefusals += ordinal < perCall * kCalls ? 1 : 0;
        EXPECT_EQ(patched.refused, expectedRefusals);
        EXPECT_EQ(patched.faults, 1u);
        if (loop.wordReads) {
            // A refused read gives all ones: word `ordinal % 64` of run `ordinal / 64`.
            for (std::uint64_t ordinal : refuse) {
                if (ordinal >= perCall * kCalls) continue;
                const auto& buffer = patched.buffers[ordinal / perCall];
                const std::size_t at = 2 * (ordinal % perCall);
                EXPECT_EQ(buffer[at] | buffer[at + 1] << 8, 0xFFFF) << "refused read " << ordinal;
            }
        }
        expectSameAsFaulting(loop, patched, refuse);
    }
}

TEST_F(WindowTrapPatchTest, APatchedSiteReachedWithAnOrdinaryPointerRunsAsTheProcessor)
{
    const Loop& loop = loops()[2];  // the read whose patch covers two instructions
    const MappedCode code(loop.code, true);
    ASSERT_EQ(run(loop, code).faults, 1u);
    ASSERT_EQ(trap.patchedLength(code.address()), loop.patchLength);

    // A handler stays attached, as while a driver runs: only the window is its.
    Machine machine;
    Forward handler(machine.memory(), slice);
    trap.setHandler(&handler);
    CodeRunner processor;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        alignas(4) std::uint16_t ramPort = static_cast<std::uint16_t>(0x8001 + call);
        std::array<std::uint16_t, 64> reference{}, buffer{};
        CpuState in = stateOfCall(call);
        in.edx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ramPort));
        in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reference.data()));
        in.edi = in.ebx + 128;
        CpuState expected = processor.run(loop.code, in);
        expected.ebx -= in.ebx;
        expected.edi -= in.ebx;

        in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
        in.edi = in.ebx + 128;
        const std::uint64_t served = trap.trapsServed(), faults = trap.faults(), entries = trap.patchedEntries();
        CpuState got = code.run(in);
        got.ebx -= in.ebx;
        got.edi -= in.ebx;
        EXPECT_EQ(got, expected);
        EXPECT_EQ(buffer, reference);
        EXPECT_EQ(trap.trapsServed(), served) << "no window access";
        EXPECT_EQ(trap.faults(), faults);
        EXPECT_EQ(trap.patchedEntries() - entries, 64u) << "every pass enters through the patch";
    }
}

TEST_F(WindowTrapPatchTest, CodeMappedAgainWhereAPatchedLoopWasRunsItsOwnBytes)
{
    // The read loop is patched at its first instruction; the write loop mapped later at the
    // same address has other instructions there (a buffer load), which a patch of the first
    // loop left behind, or its original bytes read in its place, would turn into a port read.
    const Loop& first = loops()[2];
    const Loop& second = loops()[3];
    std::uintptr_t address = 0;
    {
        const MappedCode code(first.code, true);
        address = code.address();
        ASSERT_EQ(run(first, code).faults, 1u);
        ASSERT_EQ(trap.patchedLength(address), first.patchLength);
    }
    EXPECT_EQ(trap.patchedLength(address), 0u);

    Runs again;
    {
        const MappedCode code(second.code, true, address);
        ASSERT_EQ(code.address(), address);
        again = run(second, code);
        EXPECT_EQ(trap.patchedLength(address), 0u);
        EXPECT_EQ(trap.patchedLength(address + second.site), second.patchLength);
    }
    EXPECT_EQ(again.faults, 1u) << "the new code faults once and gets its own patch";
    EXPECT_EQ(again.entries, static_cast<std::uint64_t>(kCalls - 1));
    expectSameAsFaulting(second, again);

    // Declaring code patchable over code that still is means its first owner never let go.
    const MappedCode code(second.code, true, address);
    EXPECT_THROW(trap.allowPatching(address, 4096, {address}), std::logic_error);
}

using WindowTrapPatchDeathTest = WindowTrapPatchTest;

TEST_F(WindowTrapPatchDeathTest, APatchedSiteWithNoHandlerFaultsAsTheSiteWould)
{
    const Loop& loop = loops()[0];
    auto runWithoutHandler = [&] {
        const MappedCode code(loop.code, true);
        (void)run(loop, code);  // patches the site, then detaches the handler
        std::array<std::uint16_t, 64> buffer{};
        CpuState in;
        in.edx = static_cast<std::uint32_t>(slice);
        in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
        in.edi = in.ebx + 128;
        code.run(in);
    };
    EXPECT_EXIT(runWithoutHandler(), testing::KilledBySignal(SIGSEGV), "no handler attached");
}

}  // namespace
}  // namespace sim
