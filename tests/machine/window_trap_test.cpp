/*
 * Checks that machine instructions aimed at a reserved address range become bus accesses on a
 * simulated device and leave what the processor would leave on plain memory. An access to the
 * slice faults, the trap hands it to the attached handler, and the handler turns the host address
 * into a physical one for the machine's memory, which calls the device and charges the clock. The
 * trap is one instance for the whole process, so its counters are compared as differences, and a
 * handler must be detached before it is destroyed.
 */
#include "sim/machine/trap/window_trap.h"
#include "sim/machine/host_plain_access.h"
#include "sim/machine/machine.h"

#include "code_runner.h"
#include "test_devices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

using test::Access;
using test::CodeRunner;
using test::CpuState;
using test::RecordingDevice;

constexpr std::uint32_t kWindowBase = 0xC8000;
// Serves as the length of each reserved slice and of each attached window. It equals the size of
// RecordingDevice's array, so offsets inside a window do not wrap there.
constexpr std::uint32_t kWindowLength = 0x4000;

// What the port stand-in does with a trapped access: the slice stands for a device window of
// the memory space.
class ForwardToMemory : public TrapHandler {
public:
    // Only the two start addresses are kept; the length is taken to be kWindowLength, so a slice
    // must be reserved with at least that size.
    struct Slice {
        std::uintptr_t host;
        std::uint32_t physical;
    };

    explicit ForwardToMemory(AddressSpace& memory) : memory_(memory) {}
    // May be called while the handler is attached, since the list is searched anew on each access.
    // If ranges overlapped, the one mapped first would win.
    void map(std::uintptr_t host, std::uint32_t physical) { slices_.push_back({host, physical}); }

    // Returning false leaves value alone; the trap then supplies all ones itself. The check comes
    // before the memory call, so a refused access neither reaches the device nor costs simulated
    // time.
    bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) override
    {
        if (refuse) return false;
        value = memory_.read(physicalOf(address), width);
        return true;
    }
    bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) override
    {
        if (refuse) return false;
        memory_.write(physicalOf(address), width, value);
        return true;
    }
    // Called in a process that is about to die, so the line goes straight to the stderr
    // descriptor, where the death test looks for it, and not through a buffer. The address is
    // reduced to its place in the page because the slice's own address can differ between runs.
    void undecodable(std::uintptr_t address, const std::string& instructionBytes) override
    {
        std::string line = "handler told: " + std::to_string(address % 0x1000) + " [" + instructionBytes + "]\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }

    // Refuses reads and writes alike while set. It is read from inside the fault, so a test that
    // uses plain accesses must keep the compiler from moving the assignment past them.
    bool refuse = false;

private:
    std::uint32_t physicalOf(std::uintptr_t address) const
    {
        for (const Slice& slice : slices_) {
            // One unsigned comparison checks both ends: an address below slice.host wraps to a
            // huge difference and fails. For the first window, host + 0x1880 gives 0xC8000 +
            // 0x1880 = 0xC9880.
            if (address - slice.host < kWindowLength)
                return slice.physical + static_cast<std::uint32_t>(address - slice.host);
        }
        // No slice matched. The result lies near the top of the 32-bit space, where these tests
        // attach no device, so the access cannot land in one of their windows by mistake.
        return 0xFFFFFFF0u;
    }

    AddressSpace& memory_;
    std::vector<Slice> slices_;
};

// Gives each test a fresh machine, device and slice around the shared trap. The member order
// matters: slice is initialized through trap, and handler takes a reference to the memory of
// machine, so each must come after what it uses.
class WindowTrapTest : public ::testing::Test {
protected:
    WindowTrapTest()
    {
        // The window and the slice's mapping are in place before the handler is attached, so the
        // first access already finds its device.
        machine.memory().attach(kWindowBase, kWindowLength, device, isaMemoryCycles(), "window");
        handler.map(slice, kWindowBase);
        trap.setHandler(&handler);
    }
    // The trap outlives the fixture and would otherwise keep a pointer to a destroyed handler.
    ~WindowTrapTest() override { trap.setHandler(nullptr); }

    // volatile makes the compiler perform each access as written, neither merged nor dropped, so
    // that the log can be compared entry by entry. T sets the width that the device sees.
    template <typename T>
    volatile T* at(std::uint32_t offset)
    {
        return reinterpret_cast<volatile T*>(slice + offset);
    }

    Machine machine;
    RecordingDevice device;
    WindowTrap& trap = WindowTrap::instance();
    std::uintptr_t slice = trap.reserve(kWindowLength);
    ForwardToMemory handler{machine.memory()};
};

TEST_F(WindowTrapTest, PlainVolatileAccessesReachTheDeviceAndAreCharged)
{
    device.bytes[0x1880] = 0x5A;
    // The low byte comes first: 0x34 at 0x1882 and 0x12 at 0x1883 read as the word 0x1234.
    device.bytes[0x1882] = 0x34;
    device.bytes[0x1883] = 0x12;
    std::uint64_t served = trap.trapsServed();

    std::uint8_t byte = *at<std::uint8_t>(0x1880);
    std::uint16_t word = *at<std::uint16_t>(0x1882);
    *at<std::uint8_t>(0x1890) = 0xA5;
    *at<std::uint16_t>(0x1892) = 0xBEEF;

    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(
        device.log,
        (std::vector<Access>{
            {false, 0x1880, 1, 0x5A}, {false, 0x1882, 2, 0x1234}, {true, 0x1890, 1, 0xA5}, {true, 0x1892, 2, 0xBEEF}}));
    // On this window a byte access costs 720 and a 16-bit access 360, so the order byte, word,
    // byte, word adds up to 2160.
    EXPECT_EQ(machine.clock().now(), 720 + 360 + 720 + 360);
    EXPECT_EQ(trap.trapsServed() - served, 4u);
}

// The host build's plain-access helpers call the handler without a fault while one is
// attached; a refusal reads all ones and drops the write as a trapped access would. Without
// a handler the region is not published, so the access is made plainly and the trap reports
// its fault.
TEST_F(WindowTrapTest, HostPlainAccessesCallTheHandlerOnlyWhileOneIsAttached)
{
    device.bytes[0x1880] = 0x5A;
    device.bytes[0x1882] = 0x34;
    device.bytes[0x1883] = 0x12;
    // Taken before the helper calls and compared after the refusals, so it covers both the served
    // and the refused calls.
    const std::uint64_t faults = trap.faults();

    EXPECT_TRUE(InHostPlainRegion(at<std::uint8_t>(0x1880)));
    EXPECT_EQ(PlainReadUchar(at<std::uint8_t>(0x1880)), 0x5A);
    EXPECT_EQ(PlainReadUshort(at<std::uint16_t>(0x1882)), 0x1234);
    PlainWriteUshort(at<std::uint16_t>(0x1892), 0xBEEF);
    EXPECT_EQ(device.log,
              (std::vector<Access>{{false, 0x1880, 1, 0x5A}, {false, 0x1882, 2, 0x1234}, {true, 0x1892, 2, 0xBEEF}}));
    EXPECT_EQ(machine.clock().now(), 720 + 360 + 360);

    const std::uint64_t refused = trap.refused();
    handler.refuse = true;
    EXPECT_EQ(PlainReadUshort(at<std::uint16_t>(0x1882)), 0xFFFF);
    EXPECT_EQ(PlainReadUchar(at<std::uint8_t>(0x1880)), 0xFF);
    PlainWriteUshort(at<std::uint16_t>(0x1882), 0);
    handler.refuse = false;
    EXPECT_EQ(trap.refused() - refused, 3u);
    // Still the three entries from before: the refused calls were counted by the trap but never
    // reached the device, and so the register keeps 0x34.
    EXPECT_EQ(device.log.size(), 3u);
    EXPECT_EQ(device.bytes[0x1882], 0x34);
    EXPECT_EQ(trap.faults(), faults) << "served by calls, not faults";

    trap.setHandler(nullptr);
    EXPECT_FALSE(InHostPlainRegion(at<std::uint8_t>(0x1880)));
    // The statement runs in a child process. Its death leaves the trap, the log and the detached
    // state of this process as they were.
    EXPECT_EXIT((void)PlainReadUchar(at<std::uint8_t>(0x1880)), testing::KilledBySignal(SIGSEGV),
                "no handler attached");
    // Attaching the same handler again is enough; the slice and its mapping have not been touched
    // in between.
    trap.setHandler(&handler);
    EXPECT_EQ(PlainReadUshort(at<std::uint16_t>(0x1882)), 0x1234) << "published again with the handler";
}

TEST_F(WindowTrapTest, TheLoadsAndStoresCompilersEmitAreServed)
{
    device.bytes[0x10] = 0xF0;
    device.bytes[0x20] = 0x81;
    device.bytes[0x21] = 0x92;
    volatile std::uint8_t* p8 = at<std::uint8_t>(0x10);
    volatile std::uint16_t* p16 = at<std::uint16_t>(0x20);

    // The nonzero upper halves show whether the emulated load clears them: 0xDEADBEEF must become
    // 0xF0 and 0x9281, with nothing left over.
    std::uint32_t zeroExtended = 0xDEADBEEF, wordExtended = 0xDEADBEEF;
    // Inline assembly fixes the instruction and its registers, which a C++ access would leave to
    // the compiler. The memory clobber keeps the compiler from carrying cached memory values, such
    // as the device's, across the access.
    asm volatile("movzbl (%1), %0" : "=a"(zeroExtended) : "c"(p8) : "memory");
    asm volatile("movzwl (%1), %0" : "=d"(wordExtended) : "c"(p16) : "memory");
    EXPECT_EQ(zeroExtended, 0xF0u);
    EXPECT_EQ(wordExtended, 0x9281u);

    // A byte load into AH leaves the rest of EAX alone.
    std::uint32_t eax = 0x11223344;
    // 0xF0 replaces only bits 8 to 15, so 0x11223344 becomes 0x1122F044. The "+a" constraint makes
    // EAX an input too; without it the preset could be lost.
    asm volatile("movb (%1), %%ah" : "+a"(eax) : "c"(p8) : "memory");
    EXPECT_EQ(eax, 0x1122F044u);

    asm volatile("movw %%ax, (%1)" : : "a"(0xCAFE), "c"(at<std::uint16_t>(0x30)) : "memory");
    asm volatile("movb $0x3C, (%0)" : : "c"(at<std::uint8_t>(0x40)) : "memory");
    asm volatile("orb $0x81, (%0)" : : "c"(at<std::uint8_t>(0x40)) : "memory", "cc");

    // Three loads, two stores and the two cycles of the one orb. The last entry holds 0x3C | 0x81
    // = 0xBD.
    ASSERT_EQ(device.log.size(), 7u);
    EXPECT_EQ(device.log[3], (Access{true, 0x30, 2, 0xCAFE}));
    EXPECT_EQ(device.log[4], (Access{true, 0x40, 1, 0x3C}));
    // A read-modify-write is a read cycle and then a write cycle, as on the bus.
    EXPECT_EQ(device.log[5], (Access{false, 0x40, 1, 0x3C}));
    EXPECT_EQ(device.log[6], (Access{true, 0x40, 1, 0xBD}));
}

// Results of one compare: below is the unsigned order, less the signed one. The two differ when
// just one operand has its top bit set.
struct Conditions {
    bool below, equal, less;
};

// The immediate is a template argument because the "i" constraint needs a constant to encode in
// the instruction. In this operand order the compare computes memory minus immediate, so below
// means that the register is less than Immediate. The set instructions leave the flags alone,
// which lets three of them read the result of one compare.
template <std::uint8_t Immediate>
Conditions compareByte(volatile std::uint8_t* p)
{
    std::uint8_t below, equal, less;
    asm volatile(
        "cmpb %[imm], (%[p])\n\t"
        "setb %[below]\n\t"
        "sete %[equal]\n\t"
        "setl %[less]"
        : [below] "=q"(below), [equal] "=q"(equal), [less] "=q"(less)
        : [imm] "i"(Immediate), [p] "S"(p)
        : "memory", "cc");
    return {below != 0, equal != 0, less != 0};
}

TEST_F(WindowTrapTest, ACompareAgainstTheWindowSetsTheFlagsAConditionReads)
{
    struct Case {
        std::uint8_t register_;
        Conditions (*compare)(volatile std::uint8_t*);
        Conditions expected;
    };
    // Each row holds its own instantiation as a function pointer. In the last one 0xFF against
    // 0x7F is 255 > 127 unsigned, so not below, but -1 < 127 signed, so less.
    const Case cases[] = {
        {0x10, compareByte<0x20>, {true, false, true}},
        {0x20, compareByte<0x20>, {false, true, false}},
        {0x80, compareByte<0x01>, {false, false, true}},  // -128 < 1 signed, 128 > 1 unsigned
        {0x01, compareByte<0x80>, {true, false, false}},
        {0x7F, compareByte<0xFF>, {true, false, false}},  // 127 > -1 signed
        {0xFF, compareByte<0x7F>, {false, false, true}},
    };
    for (const Case& c : cases) {
        device.bytes[0x100] = c.register_;
        Conditions got = c.compare(at<std::uint8_t>(0x100));
        SCOPED_TRACE(testing::Message() << "register value 0x" << std::hex << int{c.register_});
        EXPECT_EQ(got.below, c.expected.below);
        EXPECT_EQ(got.equal, c.expected.equal);
        EXPECT_EQ(got.less, c.expected.less);
    }
    // A compare reads once and writes nothing back, unlike the other arithmetic forms with a
    // memory destination, so there is one log entry per row.
    EXPECT_EQ(device.log.size(), std::size(cases));
}

// One instruction whose memory operand is at [ecx] (= buffer + 0x40), [esi] (= buffer + 0x80)
// with edx = 4 as index, or at an absolute address: the buffer's address is added to the
// 32-bit field at `patch`.
struct Encoding {
    std::string what;
    std::vector<std::uint8_t> code;
    // Index of the first byte of the 32-bit address field, or -1 when the form has none. For
    // [edx*4+disp32] it is 3: the field holds 0x40, runAt() adds the buffer's address, and with
    // edx = 4 the operand is at buffer + 0x50.
    int patch = -1;
};

// Lists the forms to compare: loads, stores, compares and tests written out by hand, then the
// arithmetic ones built from the regular layout of their opcodes. A form added here must keep its
// operand inside the 0x100 bytes that runAt() fills.
std::vector<Encoding> encodings()
{
    std::vector<Encoding> list = {
        {"mov al,[ecx]", {0x8A, 0x01}},
        {"mov ah,[ecx]", {0x8A, 0x21}},
        {"mov bh,[ecx+1]", {0x8A, 0x79, 0x01}},
        {"mov dx,[ecx]", {0x66, 0x8B, 0x11}},
        {"mov ebx,[ecx]", {0x8B, 0x19}},
        {"mov [ecx],al", {0x88, 0x01}},
        {"mov [ecx+2],bh", {0x88, 0x79, 0x02}},
        {"mov [ecx],ax", {0x66, 0x89, 0x01}},
        {"mov [ecx],ebp", {0x89, 0x29}},
        {"mov byte [ecx],imm", {0xC6, 0x01, 0x5A}},
        {"mov word [ecx],imm", {0x66, 0xC7, 0x01, 0x34, 0x12}},
        {"mov dword [ecx],imm", {0xC7, 0x01, 0x78, 0x56, 0x34, 0x12}},
        {"movzx eax,byte", {0x0F, 0xB6, 0x01}},
        {"movzx edi,word", {0x0F, 0xB7, 0x39}},
        {"movsx eax,byte", {0x0F, 0xBE, 0x01}},
        {"movsx ebp,word", {0x0F, 0xBF, 0x29}},
        {"movzx ax,byte", {0x66, 0x0F, 0xB6, 0x01}},
        {"movsx bx,byte", {0x66, 0x0F, 0xBE, 0x19}},
        {"mov eax,[ecx+edx*2+0x10]", {0x8B, 0x44, 0x51, 0x10}},
        {"mov eax,[ecx+disp32]", {0x8B, 0x81, 0x10, 0x00, 0x00, 0x00}},
        {"mov eax,[ecx-4]", {0x8B, 0x41, 0xFC}},
        {"mov eax,[esi+edx+8]", {0x8B, 0x44, 0x16, 0x08}},
        {"mov eax,[esi+edx*4]", {0x8B, 0x04, 0x96}},
        {"mov eax,[esi] (sib, no index)", {0x8B, 0x04, 0x26}},
        {"mov eax,[edx*4+disp32]", {0x8B, 0x04, 0x95, 0x40, 0x00, 0x00, 0x00}, 3},
        {"mov eax,[disp32]", {0x8B, 0x05, 0x44, 0x00, 0x00, 0x00}, 2},
        {"mov al,moffs", {0xA0, 0x41, 0x00, 0x00, 0x00}, 1},
        {"mov eax,moffs", {0xA1, 0x40, 0x00, 0x00, 0x00}, 1},
        {"mov ax,moffs", {0x66, 0xA1, 0x42, 0x00, 0x00, 0x00}, 2},
        {"mov moffs,al", {0xA2, 0x43, 0x00, 0x00, 0x00}, 1},
        {"mov moffs,eax", {0xA3, 0x40, 0x00, 0x00, 0x00}, 1},
        {"ds: mov eax,[ecx]", {0x3E, 0x8B, 0x01}},
        {"cs: mov al,[ecx]", {0x2E, 0x8A, 0x01}},
        {"es: mov [ecx],al", {0x26, 0x88, 0x01}},
        {"ss: mov [ecx],ax", {0x36, 0x66, 0x89, 0x01}},
        {"66 ds: mov ax,[ecx]", {0x66, 0x3E, 0x8B, 0x01}},
        {"cmp byte [ecx],0x7f", {0x80, 0x39, 0x7F}},
        {"cmp byte [ecx],0x80", {0x80, 0x39, 0x80}},
        {"cmp byte [ecx],0", {0x80, 0x39, 0x00}},
        {"cmp byte [ecx],0x10", {0x80, 0x39, 0x10}},
        {"cmp dword [ecx],-1", {0x83, 0x39, 0xFF}},
        {"cmp word [ecx],1", {0x66, 0x83, 0x39, 0x01}},
        {"cmp dword [ecx],imm32", {0x81, 0x39, 0x00, 0x00, 0x00, 0x80}},
        {"cmp word [ecx],imm16", {0x66, 0x81, 0x39, 0xFF, 0x7F}},
        {"cmp [ecx],al", {0x38, 0x01}},
        {"cmp [ecx],eax", {0x39, 0x01}},
        {"cmp al,[ecx]", {0x3A, 0x01}},
        {"cmp ah,[ecx]", {0x3A, 0x21}},
        {"cmp eax,[ecx]", {0x3B, 0x01}},
        {"cmp bx,[ecx]", {0x66, 0x3B, 0x19}},
        {"test byte [ecx],0x80", {0xF6, 0x01, 0x80}},
        {"test dword [ecx],imm32", {0xF7, 0x01, 0x01, 0x00, 0x00, 0x80}},
        {"test word [ecx],imm16", {0x66, 0xF7, 0x01, 0x00, 0x80}},
        {"test [ecx],al", {0x84, 0x01}},
        {"test [ecx],ebp", {0x85, 0x29}},
    };
    // The order is the processor's own numbering of these operations, 0 to 6. Number 7 is cmp,
    // whose forms are in the list above.
    const char* names[] = {"add", "or", "adc", "sbb", "and", "sub", "xor"};
    for (std::uint8_t op = 0; op < 7; ++op) {
        std::string name = names[op];
        // Builds the operand byte for [ecx]: 1 in the low three bits selects ecx, and bits 3 to 5
        // hold either a register or, for the immediate forms, the operation. For sub, number 5, it
        // gives 0x29.
        auto modrm = [op](std::uint8_t reg) { return static_cast<std::uint8_t>(0x01 | (reg << 3)); };
        list.push_back({name + " byte [ecx],imm", {0x80, modrm(op), 0x81}});
        // The 8-bit immediate is sign-extended, so 0x80 acts as 0xFFFFFF80 on the dword.
        list.push_back({name + " dword [ecx],imm8", {0x83, modrm(op), 0x80}});
        list.push_back({name + " word [ecx],imm16", {0x66, 0x81, modrm(op), 0x01, 0x80}});
        // The opcode is the operation's number times eight, plus 1 for the full operand size and 2
        // when the register is the destination. For sub that makes 0x28, 0x29, 0x2A and 0x2B in
        // this line and the three after it.
        list.push_back({name + " [ecx],al", {static_cast<std::uint8_t>(op << 3), modrm(0)}});
        list.push_back({name + " [ecx],eax", {static_cast<std::uint8_t>(op << 3 | 1), modrm(0)}});
        // In a byte form register number 4 means ah, not the low byte of esp; a decoder that mixes
        // these up changes the wrong bits.
        list.push_back({name + " ah,[ecx]", {static_cast<std::uint8_t>(op << 3 | 2), modrm(4)}});
        list.push_back({name + " edi,[ecx]", {static_cast<std::uint8_t>(op << 3 | 3), modrm(7)}});
        list.push_back({name + " word [ecx],bp", {0x66, static_cast<std::uint8_t>(op << 3 | 1), modrm(5)}});
    }
    return list;
}

// Keeps what instructions compute and hides the other flag bits. AF is included even though and,
// or, xor and test leave it undefined by the architecture, so the emulation is held to what the
// host processor does with it.
constexpr std::uint32_t kArithmeticFlags = 0x8D5;  // OF SF ZF AF PF CF

// What one run leaves, with addresses made relative to the buffer, so that a run on RAM and a run
// on the window can be compared directly.
struct Outcome {
    CpuState cpu;
    std::array<std::uint8_t, 0x100> memory;
};

// Runs one encoding from a state derived from the given values. base is the address the
// instruction uses, memory the place where its bytes are kept: the same buffer for plain RAM, but
// the slice and the device's array for the window. Filling and copying through memory therefore
// makes no bus access and raises no trap.
Outcome runAt(CodeRunner& runner, const Encoding& encoding, std::uintptr_t base, std::uint8_t* memory,
              std::uint32_t memoryValue, std::uint32_t registerValue, std::uint32_t eflags)
{
    // Repeats the value low byte first, so an operand at a multiple of four sees it whole. With
    // 0x12345678 the byte at [ecx] is 0x78 and the one at [ecx+1] is 0x56.
    for (std::uint32_t i = 0; i < 0x100; ++i) memory[i] = static_cast<std::uint8_t>(memoryValue >> (8 * (i % 4)));
    // Patched in a copy, because the same Encoding is run again with another base. The field may
    // be unaligned, hence the memcpy.
    std::vector<std::uint8_t> code = encoding.code;
    if (encoding.patch >= 0) {
        std::uint32_t field;
        std::memcpy(&field, &code[encoding.patch], 4);
        field += static_cast<std::uint32_t>(base);
        std::memcpy(&code[encoding.patch], &field, 4);
    }
    CpuState in;
    in.eax = registerValue;
    // Rotated left by eight, so that bh holds the low byte of registerValue: 0x12345678 gives
    // 0x34567812, and bh is 0x78. The byte forms with bh thus meet the same boundary values as
    // those with al.
    in.ebx = (registerValue << 8) | (registerValue >> 24);
    // The complement here and the mask in edi help to show an emulation that reads or writes the
    // wrong register.
    in.ebp = ~registerValue;
    in.edi = registerValue ^ 0x0F0F0F0F;
    in.ecx = static_cast<std::uint32_t>(base) + 0x40;
    in.esi = static_cast<std::uint32_t>(base) + 0x80;
    in.edx = 4;
    in.eflags = eflags;
    Outcome out;
    out.cpu = runner.run(code, in);
    // ecx and esi hold addresses that differ between the two runs; without the subtraction each
    // comparison would fail. After it they must be 0x40 and 0x80 if the instruction left them
    // alone.
    out.cpu.ecx -= static_cast<std::uint32_t>(base);
    out.cpu.esi -= static_cast<std::uint32_t>(base);
    out.cpu.esp = 0;
    out.cpu.eflags &= kArithmeticFlags;
    std::memcpy(out.memory.data(), memory, 0x100);
    return out;
}

// The processor on plain memory is the reference: the same instruction on the window must
// leave the same registers, flags and bytes.
TEST_F(WindowTrapTest, EveryDecodedFormBehavesAsTheProcessorDoesOnMemory)
{
    // Boundary values: 0x0F and 0x10 for the carry out of the low nibble, and the pairs around the
    // sign bit of a byte, a word and a dword. Fifteen memory values, fifteen register values and
    // two carries give 450 comparisons per encoding.
    const std::uint32_t values[] = {0x00000000, 0x00000001, 0x0000000F, 0x00000010, 0x0000007F,
                                    0x00000080, 0x000000FF, 0x00007FFF, 0x00008000, 0x0000FFFF,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0xFEDCBA98};
    CodeRunner runner;
    alignas(16) std::array<std::uint8_t, 0x100> ram{};
    for (const Encoding& encoding : encodings()) {
        SCOPED_TRACE(encoding.what);
        int mismatches = 0;
        for (std::uint32_t memoryValue : values) {
            for (std::uint32_t registerValue : values) {
                // The carry is an input of adc and sbb, and a flag that the moves must pass
                // through unchanged.
                for (std::uint32_t carry : {0u, 1u}) {
                    Outcome reference = runAt(runner, encoding, reinterpret_cast<std::uintptr_t>(ram.data()),
                                              ram.data(), memoryValue, registerValue, carry);
                    std::uint64_t served = trap.trapsServed();
                    Outcome trapped =
                        runAt(runner, encoding, slice, device.bytes.data(), memoryValue, registerValue, carry);
                    // The count must rise by exactly one. This proves that the second run went
                    // through the trap, and that a read-modify-write counts as one served
                    // instruction although it makes two bus cycles.
                    bool same = trapped.cpu == reference.cpu && trapped.memory == reference.memory &&
                                trap.trapsServed() - served == 1;
                    // Reports only the first two mismatches of an encoding in detail but counts
                    // them all, since one wrong flag could otherwise print hundreds of lines.
                    if (!same && ++mismatches <= 2) {
                        ADD_FAILURE() << std::hex << "memory 0x" << memoryValue << " register 0x" << registerValue
                                      << " carry " << carry << ": eax " << trapped.cpu.eax << " vs "
                                      << reference.cpu.eax << ", ebx " << trapped.cpu.ebx << " vs " << reference.cpu.ebx
                                      << ", edi " << trapped.cpu.edi << " vs " << reference.cpu.edi << ", ebp "
                                      << trapped.cpu.ebp << " vs " << reference.cpu.ebp << ", edx " << trapped.cpu.edx
                                      << " vs " << reference.cpu.edx << ", flags " << trapped.cpu.eflags << " vs "
                                      << reference.cpu.eflags << ", memory "
                                      << (trapped.memory == reference.memory ? "same" : "differs") << ", traps "
                                      << trap.trapsServed() - served;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(WindowTrapTest, RefusedAccessesReadAllOnesAndDropWrites)
{
    // 0x12 differs from both the all ones of a refused read and the zero of the refused write, so
    // a access that got through would show.
    device.bytes[0x10] = 0x12;
    std::uint64_t refused = trap.refused();
    // The handler runs inside the fault: keep the compiler from moving the flag across the accesses.
    handler.refuse = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::uint16_t word = *at<std::uint16_t>(0x10);
    *at<std::uint8_t>(0x10) = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    handler.refuse = false;

    EXPECT_EQ(word, 0xFFFF);
    EXPECT_EQ(device.bytes[0x10], 0x12);
    // The handler said no before it called the memory, so the device saw neither cycle.
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(trap.refused() - refused, 2u);
}

TEST_F(WindowTrapTest, SeveralSlicesServeTheirOwnWindows)
{
    RecordingDevice second;
    // A second window in the same memory space; only the handler's mapping decides which slice
    // leads to it.
    machine.memory().attach(0xDC000, kWindowLength, second, isaMemoryCycles(), "second");
    std::uintptr_t other = trap.reserve(kWindowLength);
    handler.map(other, 0xDC000);
    EXPECT_GE(other, slice + kWindowLength + 4096) << "slices are apart by a guard page";
    EXPECT_TRUE(trap.contains(other));
    // An ordinary object of the process lies outside the reserved region. A fault on such an
    // address must not be taken for a window access.
    EXPECT_FALSE(trap.contains(reinterpret_cast<std::uintptr_t>(&second)));

    *at<std::uint8_t>(0x3FFF) = 1;
    *reinterpret_cast<volatile std::uint8_t*>(other + 0x3FFF) = 2;
    *reinterpret_cast<volatile std::uint8_t*>(other) = 3;

    // The last byte of one slice and both ends of the other are touched, where a wrong length or a
    // mixed-up base would send the write to the other device or to none.
    EXPECT_EQ(device.log, (std::vector<Access>{{true, 0x3FFF, 1, 1}}));
    EXPECT_EQ(second.log, (std::vector<Access>{{true, 0x3FFF, 1, 2}, {true, 0, 1, 3}}));
}

// A move loop with one more form in it, run by the processor on plain memory and by the trap
// on the window (a device that keeps what is written, as memory does). The loop:
//   L: <head>; <load>; <body>; mov %eax,(%ebx); add $8,%ebx; <close> L
// with edx the port, ebx the buffer (8 bytes a pass) and edi its end; <close> is
// `cmp %ebx,%edi; jne` unless the row says otherwise. `adc $0,%ebp` after a form keeps the
// carry it left in ebp's count, where the end state shows it.
struct LoopForm {
    const char* what;
    // The processor runs the loop up to this instruction; the emulation takes over at its fault
    // and must carry on through the rest.
    std::vector<std::uint8_t> load;  // the first access to the window, where the fault is taken
    std::vector<std::uint8_t> body;
    // Counts instructions, not bus cycles: the row with add %esi,(%edx) has 2, the load and the
    // add, although the add both reads and writes.
    unsigned windowAccesses;  // instructions that touch the window in one pass
    // Instructions ahead of the load. The processor itself runs them in the first pass, before the
    // fault.
    std::vector<std::uint8_t> head = {};
    std::vector<std::uint8_t> close = {0x39, 0xDF, 0x75};  // ending with a jcc rel8's opcode
};

// Joins the parts in loop order and works out the jump back. Close must end with the opcode of a
// short jump, because the one byte appended last is its displacement; this also limits a loop to
// 128 bytes.
std::vector<std::uint8_t> moveLoopWith(const LoopForm& form)
{
    std::vector<std::uint8_t> code = form.head;
    code.insert(code.end(), form.load.begin(), form.load.end());
    code.insert(code.end(), form.body.begin(), form.body.end());
    for (std::uint8_t byte : {0x89, 0x03, 0x83, 0xC3, 0x08}) code.push_back(byte);
    code.insert(code.end(), form.close.begin(), form.close.end());
    // The displacement counts from the end of the jump, so it is minus the full length, this byte
    // included. A bare two-byte load gives 2 + 5 + 3 bytes of code, plus this one, so -11 or 0xF5.
    code.push_back(static_cast<std::uint8_t>(-static_cast<int>(code.size() + 1)));
    return code;
}

TEST_F(WindowTrapTest, EveryFormOfAnEmulatedLoopRunsAsTheProcessorRunsIt)
{
    const std::vector<std::uint8_t> load32 = {0x8B, 0x02};  // mov (%edx),%eax
    // Adds CF to ebp and so turns a carry from the middle of a pass, which the closing compare
    // overwrites, into something the final registers show.
    const std::vector<std::uint8_t> carryCount = {0x83, 0xD5, 0x00};  // adc $0,%ebp
    const auto with = [](std::vector<std::uint8_t> form, const std::vector<std::uint8_t>& more) {
        form.insert(form.end(), more.begin(), more.end());
        return form;
    };
    // In the je row ebx below edi sets CF, sbb makes ecx -1 and inc makes it 0, so the jump is
    // taken. When the pointers meet, ecx goes from 0 to 1 and the loop ends.
    const std::vector<LoopForm> forms = {
        {"mov (%edx),%al", {0x8A, 0x02}, {}, 1},
        {"mov (%edx),%ax", {0x66, 0x8B, 0x02}, {}, 1},
        {"mov (%edx),%eax", load32, {}, 1},
        {"movzbl (%edx),%eax", {0x0F, 0xB6, 0x02}, {}, 1},
        {"movswl (%edx),%eax", {0x0F, 0xBF, 0x02}, {}, 1},
        {"add %eax,%esi", load32, with({0x01, 0xC6}, carryCount), 1},
        {"or %eax,%esi", load32, {0x09, 0xC6}, 1},
        {"and %eax,%esi", load32, {0x21, 0xC6}, 1},
        {"sub %eax,%esi", load32, with({0x29, 0xC6}, carryCount), 1},
        {"xor %eax,%esi", load32, {0x31, 0xC6}, 1},
        {"cmp %eax,%esi", load32, with({0x39, 0xC6}, carryCount), 1},
        {"test %eax,%esi", load32, with({0x85, 0xC6}, carryCount), 1},
        {"add $7,%esi", load32, with({0x83, 0xC6, 0x07}, carryCount), 1},
        {"or $0x100,%esi", load32, {0x81, 0xCE, 0x00, 0x01, 0x00, 0x00}, 1},
        {"and $-16,%esi", load32, {0x83, 0xE6, 0xF0}, 1},
        {"sub $0x40000000,%esi", load32, with({0x81, 0xEE, 0x00, 0x00, 0x00, 0x40}, carryCount), 1},
        {"xor $0x5a,%esi", load32, {0x83, 0xF6, 0x5A}, 1},
        {"cmp $0x40,%esi", load32, with({0x83, 0xFE, 0x40}, carryCount), 1},
        {"mov %eax,%esi; mov %esi,%ebp (the 8B form)", load32, {0x89, 0xC6, 0x8B, 0xEE}, 1},
        {"adc %eax,%esi", load32, {0x11, 0xC6}, 1},
        {"sbb %eax,%esi", load32, {0x19, 0xC6}, 1},
        {"add %al,%ah", load32, {0x00, 0xC4}, 1},
        {"inc %esi; dec %ebp", load32, {0x46, 0x4D}, 1},
        {"mov %esi,4(%edx)", load32, {0x89, 0x72, 0x04}, 2},
        {"mov %si,4(%edx)", load32, {0x66, 0x89, 0x72, 0x04}, 2},
        {"mov %al,5(%edx)", load32, {0x88, 0x42, 0x05}, 2},
        {"movl $0x1234567,4(%edx)", load32, {0xC7, 0x42, 0x04, 0x67, 0x45, 0x23, 0x01}, 2},
        {"add %esi,(%edx): the next pass reads the sum", load32, {0x01, 0x32}, 2},
        {"mov %esi,4(%ebx); mov 4(%ebx),%ebp", load32, {0x89, 0x73, 0x04, 0x8B, 0x6B, 0x04}, 1},
        {"mov %si,4(%ebx); mov %al,6(%ebx)", load32, {0x66, 0x89, 0x73, 0x04, 0x88, 0x43, 0x06}, 1},
        {"twelve incs before the load: more instructions than the emulation keeps",
         load32,
         {},
         1,
         std::vector<std::uint8_t>(12, 0x45)},
        {"closed by ja", load32, {}, 1, {}, {0x39, 0xDF, 0x77}},
        {"closed by jg", load32, {}, 1, {}, {0x39, 0xDF, 0x7F}},
        {"closed by je: cmp %edi,%ebx; sbb %ecx,%ecx; inc %ecx (CF kept)",
         load32,
         {},
         1,
         {},
         {0x39, 0xFB, 0x19, 0xC9, 0x41, 0x74}},
    };
    constexpr unsigned kPasses = 16;
    // Away from the start of the slice, so an emulation that drops the offset would miss the
    // preset bytes.
    constexpr std::uint32_t kPort = 0x100;
    CodeRunner runner;
    for (const LoopForm& form : forms) {
        SCOPED_TRACE(form.what);
        const std::vector<std::uint8_t> code = moveLoopWith(form);
        // As in runAt(), port is where the test sees the bytes and portAddress where the code
        // reaches them. Both runs start from the same port contents, filler and registers, so any
        // difference at the end comes from the emulation.
        const auto runOn = [&](std::uint8_t* port, std::uintptr_t portAddress,
                               std::array<std::uint32_t, 2 * kPasses>& buffer) {
            // Eight bytes, as the stores at 4(%edx) and 5(%edx) write beyond the loaded dword. The
            // loaded word 0xCDEF has its sign bit set, which tells movswl from a zero extension.
            const std::uint32_t start[] = {0x89ABCDEF, 0x00000000};
            std::memcpy(port + kPort, start, sizeof start);
            for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0x01010101u * static_cast<std::uint32_t>(i);
            CpuState in;
            in.edx = static_cast<std::uint32_t>(portAddress + kPort);
            in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
            // Sixteen passes of eight bytes end exactly at the buffer's end, which the closing
            // compare needs to stop the loop there.
            in.edi = in.ebx + 8 * kPasses;
            in.eax = 0x11223344;
            // Chosen high enough to carry at once: 0xC0000005 + 0x89ABCDEF passes 32 bits, and the
            // following adc counts it in ebp.
            in.esi = 0xC0000005;
            in.ebp = 0;
            CpuState out = runner.run(code, in);
            // Takes the addresses out, because the two runs use different ports and buffers. edi
            // is made relative to the buffer's start, so it must come out as 128.
            out.edx -= in.edx;
            out.ebx -= in.ebx;
            out.edi -= in.ebx;
            out.eflags &= kArithmeticFlags;
            return out;
        };
        alignas(8) std::array<std::uint8_t, 0x200> ram{};
        std::array<std::uint32_t, 2 * kPasses> referenceBuffer{}, trappedBuffer{};
        const CpuState reference = runOn(ram.data(), reinterpret_cast<std::uintptr_t>(ram.data()), referenceBuffer);
        const std::uint64_t faults = trap.faults(), served = trap.trapsServed();
        const CpuState trapped = runOn(device.bytes.data(), slice, trappedBuffer);

        EXPECT_EQ(trap.faults() - faults, 1u) << "one fault serves the whole loop";
        // For a row with two window instructions this is 32, against a single fault: the counter
        // follows the emulated instructions, not the signals.
        EXPECT_EQ(trap.trapsServed() - served, form.windowAccesses * kPasses);
        EXPECT_EQ(trapped, reference) << std::hex << "eax " << trapped.eax << " vs " << reference.eax << ", esi "
                                      << trapped.esi << " vs " << reference.esi << ", ebp " << trapped.ebp << " vs "
                                      << reference.ebp << ", flags " << trapped.eflags << " vs " << reference.eflags;
        EXPECT_EQ(trappedBuffer, referenceBuffer);
        EXPECT_EQ(0, std::memcmp(device.bytes.data() + kPort, ram.data() + kPort, 8)) << "the port as memory has it";
    }
}

// However long a loop runs, the emulation gives the processor back its loop now and then (one
// fault per bounded run), and the loop ends as the processor ends it.
TEST_F(WindowTrapTest, ALongLoopIsEmulatedInBoundedRunsToTheProcessorsEnd)
{
    constexpr unsigned kPasses = 20000;
    // L: mov (%edx),%eax; add %eax,%esi; add $4,%ebx; cmp %ebx,%edi; jne L
    const std::vector<std::uint8_t> code = {0x8B, 0x02, 0x01, 0xC6, 0x83, 0xC3, 0x04, 0x39, 0xDF, 0x75, 0xF5};
    device.bytes[0x100] = 3;
    CpuState in;
    in.edx = static_cast<std::uint32_t>(slice + 0x100);
    // The loop only counts with ebx and never stores through it, so the address does not have to
    // be mapped.
    in.ebx = 0x1000;
    in.edi = in.ebx + 4 * kPasses;
    const std::uint64_t faults = trap.faults(), served = trap.trapsServed();
    CodeRunner runner;
    const CpuState out = runner.run(code, in);

    // Each pass adds the port's 3, so 20000 passes leave 60000. A pass lost or repeated where the
    // emulation hands back to the processor would change the sum.
    EXPECT_EQ(out.esi, 3 * kPasses);
    EXPECT_EQ(out.ebx, in.edi);
    EXPECT_EQ(trap.trapsServed() - served, kPasses);
    // More than one and fewer than 20 faults are allowed for the 20000 passes, so the exact bound
    // of a run can change without breaking the test.
    const std::uint64_t runs = trap.faults() - faults;
    EXPECT_GT(runs, 1u) << "no run went on without bound";
    EXPECT_LT(runs, kPasses / 1000) << "each run went on for thousands of passes";
}

using WindowTrapDeathTest = WindowTrapTest;

// Each block runs in a child process, so its changes, such as detaching the handler, do not reach
// the next one. The first pattern also fixes the order: the handler is told first, with offset
// 0x123 printed as 291, and the trap's own message follows.
TEST_F(WindowTrapDeathTest, WhatTheTrapCannotServeStopsTheProcessWithAMessage)
{
    // rep movsb from the window: a string instruction the decoder does not take.
    EXPECT_EXIT(
        {
            CodeRunner runner;
            CpuState state;
            state.esi = static_cast<std::uint32_t>(slice) + 0x123;
            state.edi = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(device.bytes.data()));
            state.ecx = 4;
            runner.run({0xF3, 0xA4}, state);
        },
        testing::KilledBySignal(SIGSEGV), "handler told: 291 \\[f3 a4 c3.*cannot emulate.*f3 a4 c3");

    EXPECT_EXIT(
        {
            trap.setHandler(nullptr);
            (void)*at<std::uint8_t>(0);
        },
        testing::KilledBySignal(SIGSEGV), "no handler attached");

    // A fault outside the region is not the trap's.
    EXPECT_EXIT(
        {
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            (void)*static_cast<volatile std::uint8_t*>(page);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

// Ends the process from inside the signal without running exit handlers or flushing streams. The
// status 42 tells this end apart from a death by SIGSEGV.
void exitOnFault(int) { _exit(42); }

// The order inside the child is the point: the plain handler is installed first, then the trap is
// created over it, and then a page outside the trap's region faults. Only a trap that passes the
// fault on ends with status 42.
TEST(WindowTrapChainDeathTest, FaultsOutsideTheRegionReachTheHandlerInstalledBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where the trap comes second
    EXPECT_EXIT(
        {
            struct sigaction action {};
            action.sa_handler = exitOnFault;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, nullptr);
            WindowTrap::instance();
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            (void)*static_cast<volatile std::uint8_t*>(page);
        },
        testing::ExitedWithCode(42), "");
}

// A data port: each read gives the next word of a sequence, each write is kept in order.
class DataPort : public BusDevice {
public:
    // Ignores the offset, so the whole window acts as one port. The first read gives 0x0102, the
    // second 0x0204 and the 64th 0x4080, so a lost, repeated or reordered read shows in the
    // buffer.
    std::uint32_t read(std::uint32_t, unsigned width) override { return (0x0102u * ++reads) & widthMask(width); }
    void write(std::uint32_t, unsigned, std::uint32_t value) override
    {
        written.push_back(static_cast<std::uint16_t>(value));
    }
    std::uint32_t reads = 0;
    std::vector<std::uint16_t> written;
};

// One loop that moves 64 words between a fixed port and a buffer, with the number of faults it may
// take. The nop row expects 64, one per access, and the others 1.
struct MoveLoop {
    const char* what;
    std::vector<std::uint8_t> code;  // edx: the port, ebx: the buffer, edi: the buffer's end
    std::uint64_t faults;  // per 64-word block
};

// The 16-bit block moves of the 5380 board's driver, as the image's compiler emits them: one
// fault serves the whole loop; a loop with an instruction the emulation does not know takes
// one fault per access, with the same result.
TEST(WindowTrapMoveLoop, OneFaultServesAWholeBlockMoveWithTheProcessorsResult)
{
    const std::vector<MoveLoop> loops = {
        {"read: movzwl (%edx),%eax; add $2,%ebx; mov %ax,-2(%ebx); cmp %ebx,%edi; jne",
         {0x0F, 0xB7, 0x02, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x43, 0xFE, 0x39, 0xDF, 0x75, 0xF2},
         1},
        {"write: movzwl (%ebx),%eax; add $2,%ebx; mov %ax,(%edx); cmp %edi,%ebx; jne",
         {0x0F, 0xB7, 0x03, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x02, 0x39, 0xFB, 0x75, 0xF3},
         1},
        {"read with a nop in the loop",
         {0x0F, 0xB7, 0x02, 0x90, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x43, 0xFE, 0x39, 0xDF, 0x75, 0xF1},
         64},
        {"write, the jump back a rel32 jne",
         {0x0F, 0xB7, 0x03, 0x83, 0xC3, 0x02, 0x66, 0x89, 0x02, 0x39, 0xFB, 0x0F, 0x85, 0xEF, 0xFF, 0xFF, 0xFF},
         1},
    };
    WindowTrap& trap = WindowTrap::instance();
    // One slice serves all rows; machine, port and handler are made anew for each, so clock,
    // sequence and written words start from zero.
    const std::uintptr_t slice = trap.reserve(kWindowLength);
    CodeRunner runner;
    for (const MoveLoop& loop : loops) {
        SCOPED_TRACE(loop.what);
        // The third byte of the leading movzwl names its source: 0x02 is (%edx), the port, and
        // 0x03 is (%ebx), the buffer. A new row has to start with the same instruction for this to
        // hold.
        const bool reads = loop.code[2] == 0x02;
        std::array<std::uint16_t, 64> source{};
        // Distinct words, 0xA000 up to 0xA0BD, so that the order in which a write loop sends them
        // can be checked.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint16_t>(0xA000 + 3 * i);

        // The processor on plain memory: the port is one word of RAM.
        alignas(4) std::uint16_t ramPort = 0x5A5A;
        std::array<std::uint16_t, 64> referenceBuffer = source;
        CpuState in;
        in.edx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ramPort));
        in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(referenceBuffer.data()));
        in.edi = in.ebx + 128;
        // The loops do not use ecx; the value must survive the fault and the emulation.
        in.ecx = 0x11111111;
        // This run supplies the expected flags and ecx, and eax for the write loops. A read loop
        // fills this buffer with the one constant RAM word, so its data is checked against the
        // port's sequence instead.
        CpuState reference = runner.run(loop.code, in);

        Machine machine;
        DataPort port;
        machine.memory().attach(kWindowBase, kWindowLength, port, isaMemoryCycles(), "window");
        ForwardToMemory handler{machine.memory()};
        handler.map(slice, kWindowBase);
        trap.setHandler(&handler);
        std::array<std::uint16_t, 64> buffer = source;
        in.edx = static_cast<std::uint32_t>(slice + 0x1900);
        in.ebx = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
        in.edi = in.ebx + 128;
        const std::uint64_t faults = trap.faults();
        const std::uint64_t served = trap.trapsServed();
        CpuState trapped = runner.run(loop.code, in);
        // Detached in each round, before the handler goes out of scope at the end of the loop
        // body.
        trap.setHandler(nullptr);

        EXPECT_EQ(trap.faults() - faults, loop.faults);
        EXPECT_EQ(trap.trapsServed() - served, 64u);
        EXPECT_EQ(trapped.ebx, in.edi);
        EXPECT_EQ(trapped.ecx, reference.ecx);
        EXPECT_EQ(trapped.eflags & kArithmeticFlags, reference.eflags & kArithmeticFlags);
        // With 360 per 16-bit access this is 23040, also for the row that faults 64 times:
        // simulated time depends on the accesses and not on how they were served.
        EXPECT_EQ(machine.clock().now(), 64 * isaMemoryCycles().costFor(2)) << "every access charged its cycle";
        if (reads) {
            for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], (0x0102u * (i + 1)) & 0xFFFF) << i;
            // The last word read must still be in the low half of eax, as after the processor's
            // own final pass.
            EXPECT_EQ(trapped.eax & 0xFFFF, buffer.back());
        } else {
            EXPECT_EQ(port.written, std::vector<std::uint16_t>(source.begin(), source.end()));
            EXPECT_EQ(trapped.eax, reference.eax);
        }
    }
}

}  // namespace
}  // namespace sim
