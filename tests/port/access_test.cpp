// Register, port and plain accesses through mappings, and what the stand-in counts and logs.
#include "port_fixture.h"

namespace porttest {
namespace {

using sim::kMicrosecond;

TEST_F(PortFixture, PlainAccessesThroughAMappedWindowReachTheBoard)
{
    UCHAR byte = 0;
    USHORT word = 0;
    // The callback runs inside load(), so its results go into locals of the test and are checked
    // after load() returns.
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        ScsiPortWriteRegisterUchar(e.base + TB_SCRATCH, 0x3C);
        byte = PlainReadUchar(e.base + TB_SCRATCH);
        PlainWriteUshort(e.base + TB_WIDE, 0xBEEF);
        word = PlainReadUshort(e.base + TB_WIDE);
    };
    load();

    EXPECT_EQ(byte, 0x3C);
    EXPECT_EQ(word, 0xBEEF);
    // The 16-bit accesses arrive as single accesses of width 2, not as two bytes.
    EXPECT_EQ(board.log, (std::vector<BoardAccess>{{true, TB_SCRATCH, 1, 0x3C},
                                                   {false, TB_SCRATCH, 1, 0x3C},
                                                   {true, TB_WIDE, 2, 0xBEEF},
                                                   {false, TB_WIDE, 2, 0xBEEF}}));
    const auto& counters = port->counters();
    // Accesses are counted by bus address, with reads and writes together. The two at 0xD0004 are
    // 16 bits wide and count once each, under their first byte.
    EXPECT_EQ(counters.registerAccesses.at("mem:0xD0003"), 2u);
    EXPECT_EQ(counters.registerAccesses.at("mem:0xD0004"), 2u);
    // Calls are counted by the way they were made: the byte and word reads both count as plain
    // reads, while the first write went through a port routine and is counted under its name.
    EXPECT_EQ(counters.calls.at("(plain read)"), 2u);
    EXPECT_EQ(counters.calls.at("(plain write)"), 1u);
    EXPECT_EQ(counters.calls.at("ScsiPortWriteRegisterUchar"), 1u);
    EXPECT_TRUE(port->violations().empty());
}

// An access must lie wholly inside its mapping: the last bytes of a mapping are reached at
// every width, and an access that starts inside but runs past the end floats (all ones, a
// violation) as one that starts outside does. Width 4 is a plain dereference, served by the
// trap's fault.
TEST_F(PortFixture, AnAccessThatRunsPastItsMappingFloats)
{
    struct Case {
        ULONG mappingLength;
        ULONG offset;
        unsigned width;
        bool inside;
    };
    // An access is inside when offset + width is at most the mapping's length: 4 + 2 = 6 fits in
    // 6, while 5 + 2 = 7 does not. The case {3, 0, 4} floats although the board has a fourth byte,
    // because the mapping ends before it.
    const std::vector<Case> cases{
        {6, 5, 1, true},  {6, 6, 1, false}, {6, 4, 2, true},  {6, 5, 2, false}, {6, 2, 4, true},
        {6, 3, 4, false}, {3, 0, 4, false}, {1, 0, 2, false}, {1, 0, 1, true},
    };
    std::vector<ULONG> values;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        // Gives bytes 3 to 5 known nonzero values, so that a real read can be told from one that
        // yields zero.
        ScsiPortWriteRegisterUchar(e.base + TB_SCRATCH, 0x3C);
        PlainWriteUshort(e.base + TB_WIDE, 0xBEEF);
        for (const Case& c : cases) {
            // Each case takes a mapping of its own at the same address, so only the length it
            // asked for decides what is inside.
            auto* base = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
                &e, Isa, 0, ScsiPortConvertUlongToPhysicalAddress(0xD0000), c.mappingLength, FALSE));
            PUCHAR at = base + c.offset;
            switch (c.width) {
            case 1: values.push_back(PlainReadUchar(at)); break;
            case 2: values.push_back(PlainReadUshort(at)); break;
            default: values.push_back(static_cast<ULONG>(*reinterpret_cast<volatile ULONG*>(at))); break;
            }
        }
    };
    load();

    // The board's first bytes: status, command and ack read as zero here.
    const std::vector<ULONG> board{0, 0, 0, 0x3C, 0xEF, 0xBE};
    ASSERT_EQ(values.size(), cases.size());
    std::size_t outside = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ULONG expected = 0;
        // Builds the value from the board's bytes, lowest address in the lowest bits: offset 2
        // with width 4 takes 0, 0x3C, 0xEF and 0xBE and gives 0xBEEF3C00.
        for (unsigned b = 0; b < c.width; ++b)
            expected |= (c.offset + b < board.size() ? board[c.offset + b] : 0) << (8 * b);
        if (!c.inside) {
            // A floating access reads all ones in its own width, 0xFFFF for two bytes, and not
            // what the board holds.
            expected = sim::widthMask(c.width);
            ++outside;
        }
        EXPECT_EQ(values[i], expected) << "mapping of " << c.mappingLength << ", offset " << c.offset << ", width "
                                       << c.width;
    }
    // One violation for each of the five outside cases, so the inside ones must have raised none.
    ASSERT_EQ(port->violations().size(), outside);
    for (const auto& violation : port->violations()) EXPECT_EQ(violation.check, "access-unmapped") << violation.message;
}

// A mapping over more than one window, with a gap no window claims: each access reaches the
// window that claims its own address, whichever window the access before it went to, and the
// gap floats without a violation (the range is mapped; nobody answers there).
TEST_F(PortFixture, AMappingOverSeveralWindowsReachesEachAtItsOwnAddresses)
{
    struct Constant : sim::BusDevice {
        std::uint32_t read(std::uint32_t, unsigned) override { return 0xA5A5A5A5; }
        void write(std::uint32_t, unsigned, std::uint32_t) override {}
    } second;
    // Claims 0xD0200 to 0xD02FF, so the 0x300-byte mapping below ends exactly where this window
    // does.
    machine.memory().attach(0xD0200, 0x100, second, sim::isaMemoryCycles(), "second board");
    std::vector<ULONG> values;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        ScsiPortWriteRegisterUchar(e.base + TB_SCRATCH, 0x3C);
        auto* wide = static_cast<PUCHAR>(
            ScsiPortGetDeviceBase(&e, Isa, 0, ScsiPortConvertUlongToPhysicalAddress(0xD0000), 0x300, FALSE));
        // The order alternates between the first board, the gap (0x180 and 0x100) and the second
        // board (0x203 and 0x2FF), so a window remembered from the previous access would give a
        // wrong value.
        for (ULONG offset : {ULONG{TB_SCRATCH}, ULONG{0x180}, ULONG{0x203}, ULONG{TB_SCRATCH}, ULONG{0x2FF},
                             ULONG{0x100}, ULONG{TB_SCRATCH}}) {
            values.push_back(ScsiPortReadRegisterUchar(wide + offset));
        }
        // The plain 16-bit read must find the second board as well; its constant cut to two bytes
        // is 0xA5A5.
        values.push_back(PlainReadUshort(wide + 0x210));
    };
    load();

    EXPECT_EQ(values, (std::vector<ULONG>{0x3C, 0xFF, 0xA5, 0x3C, 0xA5, 0xFF, 0x3C, 0xA5A5}));
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, PortRoutinesReachAnIoSpaceBoardAndChargeItsCycles)
{
    // The board moves from memory to I/O space before load(), and the miniport's settings change
    // with it, so that its search looks where the board now is.
    machine.memory().detach(board);
    machine.io().attach(0x300, kTestBoardLength, board, sim::isaIoCycles(), "test board");
    miniport.ioSpace = true;
    miniport.boardAddress = 0x300;
    sim::SimTime before = 0;
    sim::SimTime after = 0;
    ULONG wide = 0;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        before = machine.clock().now();
        ScsiPortWritePortUchar(e.base + TB_SCRATCH, 0x11);
        // Only the byte write lies between the two clock readings, so their difference is the cost
        // of one 8-bit ISA I/O cycle.
        after = machine.clock().now();
        ScsiPortWritePortUlong(reinterpret_cast<PULONG>(e.base + TB_WIDE), 0x44332211);
        wide = ScsiPortReadPortUlong(reinterpret_cast<PULONG>(e.base + TB_WIDE));
    };
    load();
    std::size_t id = port->submit(0, request(kOpBoard));
    port->run();

    EXPECT_EQ(after - before, sim::busCycleCost(sim::BusCycle::IsaIo8));
    EXPECT_EQ(wide, 0x44332211u);
    EXPECT_TRUE(port->completed(id));
    EXPECT_EQ(port->counters().registerAccesses.at("io:0x301"), 1u);  // the command
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, DebugPrintFormatsLikeThePlatformAndKeepsLevelsUpToTheSetting)
{
    settings.debugPrintLevel = 2;
    // The level 3 message is above the setting of 2 and must not be logged. The first message
    // covers lower-case hex without a prefix, a negative decimal and zero padding, where 7 under
    // %02X becomes "07".
    miniport.onInitialize = [](TestExtension&) {
        ScsiDebugPrint(1, "Rel: %x %d %lx %02X %s\n", 0xAB, -5, 0x12345678UL, 7, "text");
        ScsiDebugPrint(3, "hidden %d\n", 1);
        ScsiDebugPrint(2, "\n %x adapters found so far.\n", 2);
    };
    load();
    ASSERT_EQ(port->debugLog().size(), 2u);
    EXPECT_EQ(port->debugLog()[0].text, "Rel: ab -5 12345678 07 text\n");
    EXPECT_EQ(port->debugLog()[0].level, 1u);
    EXPECT_EQ(port->debugLog()[1].text, "\n 2 adapters found so far.\n");
    // All three calls are counted, including the one whose text was dropped.
    EXPECT_EQ(port->counters().calls.at("ScsiDebugPrint"), 3u);
}

TEST_F(PortFixture, ErrorLogEntriesNameTheRequestWhenTheyCarryItsSrb)
{
    // Logs twice for every request, once with the SRB and once without, before handing the request
    // on.
    miniport.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        ScsiPortLogError(&e, srb, srb->PathId, srb->TargetId, srb->Lun, SP_PROTOCOL_ERROR, 4);
        ScsiPortLogError(&e, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x60000);
        DefaultStartIo(e, srb);
    };
    load();
    port->submit(0, request(kOpImmediate, 2));
    std::size_t id = port->submit(0, request(kOpImmediate, 5, 1));
    port->run();

    // Two requests with two entries each: 0 and 1 belong to the first, so 2 and 3 are the second's
    // and must carry its id, target 5 and LUN 1.
    ASSERT_EQ(port->errorLog().size(), 4u);
    const auto& withSrb = port->errorLog()[2];
    EXPECT_TRUE(withSrb.hasSrb);
    EXPECT_EQ(withSrb.requestId, std::optional<std::size_t>(id));
    EXPECT_EQ(withSrb.targetId, 5);
    EXPECT_EQ(withSrb.lun, 1);
    EXPECT_EQ(withSrb.errorCode, static_cast<ULONG>(SP_PROTOCOL_ERROR));
    EXPECT_EQ(withSrb.uniqueId, 4u);
    const auto& withoutSrb = port->errorLog()[3];
    EXPECT_FALSE(withoutSrb.hasSrb);
    EXPECT_FALSE(withoutSrb.requestId.has_value());
    EXPECT_EQ(withoutSrb.uniqueId, 0x60000u);
}

TEST_F(PortFixture, StallAdvancesTheClockByItsMicroseconds)
{
    sim::SimTime spent = 0;
    miniport.onInitialize = [&](TestExtension&) {
        sim::SimTime before = machine.clock().now();
        // Four seconds pass on the simulated clock, which is the one read before and after the
        // call.
        ScsiPortStallExecution(4'000'000);
        spent = machine.clock().now() - before;
    };
    load();
    EXPECT_EQ(spent, 4'000'000 * kMicrosecond);
}

TEST_F(PortFixture, MoveMemoryCopiesOverlappingRangesIntact)
{
    std::array<UCHAR, 8> forward{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<UCHAR, 8> backward{1, 2, 3, 4, 5, 6, 7, 8};
    miniport.onInitialize = [&](TestExtension&) {
        // The destination overlaps the source from above: copying upwards byte by byte would
        // reread bytes already overwritten and give 1 2 1 2 1 2 1 8. The second call overlaps from
        // below, where copying downwards would go wrong.
        ScsiPortMoveMemory(forward.data() + 2, forward.data(), 5);
        ScsiPortMoveMemory(backward.data(), backward.data() + 2, 5);
    };
    load();
    EXPECT_EQ(forward, (std::array<UCHAR, 8>{1, 2, 1, 2, 3, 4, 5, 8}));
    EXPECT_EQ(backward, (std::array<UCHAR, 8>{3, 4, 5, 6, 7, 6, 7, 8}));
}

TEST(PortRoutinesDeathTest, ARoutineCalledWithoutARunningStandInEndsTheProcessWithAMessage)
{
    // The call runs in a child process, which must die with this text in its error output. The
    // test uses no fixture and creates no PortDriver of its own.
    EXPECT_DEATH(ScsiPortStallExecution(1), "no port-driver stand-in");
}

}  // namespace
}  // namespace porttest
