// The 5380 board model seen through its window, without the driver: ROM, jumpers, board
// registers and RAM, guest errors, the interrupt line, arbitration and reselection in the
// chip, and the block engine's rules against a byte-level target.
#include "sim/boards/v520x/v520x_board.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace boards_test {
namespace {

using sim::boards::V520xBoard;
using sim::boards::V520xBoardConfig;
namespace sig = sim::scsi::signal;

// Offsets are relative to the board's window, which the default configuration puts at kBase. One
// offset can name two registers: a read of 0x3980 gives the board status, a write sets the board
// control. The chip's 0x3884, 0x3885 and 0x3887 also act differently on a write than on a read.
constexpr std::uint32_t kBase = 0xC8000;
constexpr std::uint32_t kCurrentData = 0x3880, kIcr = 0x3881, kMode = 0x3882, kTcr = 0x3883, kBusStatus = 0x3884,
                        kBusAndStatus = 0x3885, kResetInterrupt = 0x3887, kHostBuffer = 0x3900, kBoardStatus = 0x3980,
                        kBoardControl = 0x3980, kBlockCount = 0x3981, kSwitches = 0x3982, kShadow = 0x3A09;

// Something else on the bus that drives lines when told to.
struct LineDriver final : sim::scsi::BusParticipant {
    sim::scsi::ScsiBus& bus;
    sim::scsi::ScsiBus::PortId port;
    explicit LineDriver(sim::scsi::ScsiBus& b) : bus(b), port(b.attach(*this, "lines")) {}
    ~LineDriver() override { bus.detach(port); }
    void onBusChange(sim::scsi::ScsiBus&) override {}
    // The mask is sig::All, so each call replaces everything this port drove before: a line left
    // out of `signals` is released, and the data byte goes too unless `data` is set. drive(0)
    // therefore lets go of the whole bus.
    void drive(std::uint16_t signals, bool data = false, std::uint8_t byte = 0)
    {
        bus.drive(port, sig::All, signals);
        bus.driveData(port, data, byte);
    }
};

// A target in one data phase, one REQ/ACK handshake per byte; after `stopAfter` bytes it
// changes to STATUS and raises REQ there.
struct ByteTarget final : sim::scsi::BusParticipant {
    sim::scsi::ScsiBus& bus;
    sim::Clock& clock;
    sim::scsi::ScsiBus::PortId port;
    bool dataIn;
    std::vector<std::uint8_t> bytes;  // data in: what it sends; data out: what it got
    std::size_t stopAfter;
    // Counts finished handshakes only: it moves when the initiator drops ACK, not when REQ goes
    // up.
    std::size_t done = 0;
    // At most one of the two flags is set. Both are clear between seeing ACK and dropping REQ, so
    // bus changes in that gap do nothing.
    bool waitAck = false;
    bool waitAckOff = false;

    // BSY and the direction line go up at once but the first REQ waits for `firstRequest`, which
    // leaves a test time to program the chip. For data in, `stop` must not exceed the size of
    // `data`, because next() indexes it by `done`. For data out, `data` starts empty and grows
    // with each ACK.
    ByteTarget(sim::scsi::ScsiBus& b, sim::Clock& c, bool in, std::vector<std::uint8_t> data, std::size_t stop,
               sim::SimTime firstRequest = 1000)
        : bus(b), clock(c), port(b.attach(*this, "target")), dataIn(in), bytes(std::move(data)), stopAfter(stop)
    {
        bus.drive(port, sig::All, sig::BSY | (dataIn ? sig::IO : 0));
        clock.scheduleIn(firstRequest, [this] { next(); });
    }
    ~ByteTarget() override { bus.detach(port); }
    void next()
    {
        // The phase lines change with REQ down and REQ follows later, so the chip judges a settled
        // STATUS phase. waitAck stays clear here, which ends the exchange: no further byte is
        // offered and `done` keeps its value.
        if (done == stopAfter) {
            bus.driveData(port, false, 0);
            bus.drive(port, sig::All, sig::BSY | sig::CD | sig::IO);
            clock.scheduleIn(2000, [this] { bus.drive(port, sig::REQ, sig::REQ); });
            return;
        }
        // The byte must be on the bus before REQ says it is valid.
        if (dataIn) bus.driveData(port, true, bytes[done]);
        bus.drive(port, sig::REQ, sig::REQ);
        waitAck = true;
    }
    void onBusChange(sim::scsi::ScsiBus&) override
    {
        // An outgoing byte is sampled while ACK is up and before REQ drops, since the initiator
        // need not hold it after that.
        if (waitAck && bus.asserted(sig::ACK)) {
            waitAck = false;
            if (!dataIn) bytes.push_back(bus.data());
            clock.scheduleIn(200, [this] {
                bus.drive(port, sig::REQ, 0);
                waitAckOff = true;
            });
        } else if (waitAckOff && !bus.asserted(sig::ACK)) {
            waitAckOff = false;
            ++done;
            clock.scheduleIn(100, [this] { next(); });
        }
    }
};

class BoardModelTest : public ::testing::Test {
protected:
    // The bus is built from the machine's clock and trace, so the machine has to be declared
    // first. Boards and targets attach to the bus and have to be gone before it.
    sim::Machine machine;
    sim::scsi::ScsiBus bus{machine.clock(), machine.trace(), "bus0"};
    testsupport::TraceRecorder errors{sim::TraceKind::GuestError};
    // Guest errors a test provokes on purpose; any other fails it.
    std::uint64_t expectedGuestErrors = 0;

    void SetUp() override { machine.trace().addSink(errors); }
    // The count comes from the machine, not from the recorder, so it also covers errors raised
    // while a board was built before SetUp. A test that provokes errors must set
    // expectedGuestErrors before it ends.
    void TearDown() override
    {
        machine.trace().removeSink(errors);
        EXPECT_EQ(machine.trace().guestErrors(), expectedGuestErrors);
    }

    // The configuration is taken by value so that the fixture's bus can be filled in; a bus set by
    // the caller is overwritten. Settings the board refuses come out as std::invalid_argument.
    std::unique_ptr<V520xBoard> board(V520xBoardConfig config = {})
    {
        config.bus = &bus;
        return std::make_unique<V520xBoard>(machine, config);
    }
    // This is a real guest read, with its side effects: it costs bus time on the clock, takes a
    // byte when aimed at the host buffer and clears the interrupt latch when aimed at
    // kResetInterrupt.
    std::uint8_t peek(std::uint32_t offset, std::uint32_t base = kBase)
    {
        return static_cast<std::uint8_t>(machine.memory().read(base + offset, 1));
    }
    void poke(std::uint32_t offset, std::uint8_t value) { machine.memory().write(kBase + offset, 1, value); }
    void advance(sim::SimTime dt) { machine.clock().advance(dt); }
};

// An empty `family` or `variant` leaves the letter that belongs to the kind. Kind 1 shows 'G' 'S'
// at bytes 11 and 12; with family 'g' only byte 11 changes.
struct RomCase {
    unsigned kind;
    std::optional<std::uint8_t> family, variant;
    std::uint8_t at11, at12;
};

class RomTest : public BoardModelTest, public ::testing::WithParamInterface<RomCase> {};

TEST_P(RomTest, CarriesTheSignatureOfItsKindInAValidOptionRom)
{
    V520xBoardConfig config;
    config.kind = GetParam().kind;
    config.family = GetParam().family;
    config.variant = GetParam().variant;
    auto b = board(config);
    EXPECT_EQ(peek(0), 0x55);
    EXPECT_EQ(peek(1), 0xAA);
    EXPECT_EQ(peek(11), GetParam().at11);
    EXPECT_EQ(peek(12), GetParam().at12);
    EXPECT_EQ(std::string({char(peek(14)), char(peek(15)), char(peek(16)), char(peek(17))}), "51-3");
    // The sum wraps at 8 bits, and a valid option ROM adds up to 0 over its whole length, here
    // 0x3800 bytes. The cases with replaced letters show that the balance is kept for them too.
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < 0x3800; ++i) sum = static_cast<std::uint8_t>(sum + peek(i));
    EXPECT_EQ(sum, 0) << "option ROM checksum";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RomTest,
                         ::testing::Values(RomCase{1, {}, {}, 'G', 'S'}, RomCase{2, {}, {}, 'B', ' '},
                                           RomCase{3, {}, {}, 'G', 'H'}, RomCase{1, 'g', {}, 'g', 'S'},
                                           RomCase{2, 'b', {}, 'b', ' '}, RomCase{3, 'g', 'h', 'g', 'h'}));

TEST_F(BoardModelTest, RomlessKindReadsAllOnesAndShowsTheIdleChip)
{
    V520xBoardConfig config;
    config.kind = 4;
    config.windowAddress = 0xD8000;
    auto b = board(config);
    // The odd step reaches even and odd addresses alike with 2048 reads instead of 14336.
    for (std::uint32_t i = 0; i < 0x3800; i += 7) ASSERT_EQ(peek(i, 0xD8000), 0xFF) << i;
    EXPECT_EQ(peek(kBusStatus, 0xD8000), 0x00);
    EXPECT_EQ(peek(kSwitches, 0xD8000) & 0xE0, 0xE0);
    EXPECT_EQ(peek(kIcr, 0xD8000), 0x00);
    EXPECT_EQ(peek(kMode, 0xD8000), 0x00);
    // Idle is 0x80 (the chip is accessible) plus 0x04 (no block is ready, so this bit is active
    // low). Bit 0x02, a block under way, is clear.
    EXPECT_EQ(peek(kBoardStatus, 0xD8000), 0x84);
}

// `switches` is the SCSI id in the top three bits with the interrupt select below: id 3 and select
// 2 give 0x60 | 0x02 = 0x62. In the kind 1 cases the level equals the select; in those of kinds 2
// and 3 the selects 0, 1, 2 and 3 stand for levels 10, 11, 12 and 15.
struct JumperCase {
    unsigned kind, scsiId, select;
    std::uint8_t switches;
    unsigned level;
};

class JumperTest : public BoardModelTest, public ::testing::WithParamInterface<JumperCase> {};

TEST_P(JumperTest, SwitchesShowIdAndInterruptJumpersWhichSelectTheLevel)
{
    V520xBoardConfig config;
    config.kind = GetParam().kind;
    config.scsiId = GetParam().scsiId;
    config.interruptSelect = GetParam().select;
    auto b = board(config);
    EXPECT_EQ(peek(kSwitches), GetParam().switches);
    EXPECT_EQ(b->interruptLevel(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Settings, JumperTest,
                         ::testing::Values(JumperCase{1, 7, 5, 0xE5, 5}, JumperCase{1, 3, 2, 0x62, 2},
                                           JumperCase{2, 7, 0, 0xE0, 10}, JumperCase{2, 6, 1, 0xC1, 11},
                                           JumperCase{3, 7, 2, 0xE2, 12}, JumperCase{3, 0, 3, 0x03, 15}));

TEST_F(BoardModelTest, ImpossibleSettingsAreRefusedWithAMessage)
{
    // Each attempt has a single bad setting, so each throw has one possible cause: kind 2 replaces
    // the bad kind before the select is tried, and the configuration is reset before the window
    // address is.
    V520xBoardConfig config;
    config.kind = 5;
    EXPECT_THROW(board(config), std::invalid_argument);
    config.kind = 2;
    config.interruptSelect = 4;
    EXPECT_THROW(board(config), std::invalid_argument);
    config = {};
    config.windowAddress = 0xD0000;
    EXPECT_THROW(board(config), std::invalid_argument);
}

TEST_F(BoardModelTest, GuestMistakesAreTracedAndChangeNothing)
{
    auto b = board();
    // Four mistakes in this order: a write to ROM, a write to the switches, a read of an undecoded
    // address and a write to one. The read answers 0xFF and is entry 2 of the recorder.
    poke(11, 'X');
    poke(kSwitches, 0);
    EXPECT_EQ(peek(0x3800), 0xFF);
    poke(0x3C00, 1);
    EXPECT_EQ(peek(11), 'G');
    EXPECT_EQ(peek(kSwitches), 0xE5);
    expectedGuestErrors = 4;
    ASSERT_EQ(errors.events.size(), 4u);
    EXPECT_EQ(errors.events[0].address, kBase + 11);
    EXPECT_EQ(errors.events[2].address, kBase + 0x3800u);
}

TEST_F(BoardModelTest, StatusReadsBackControlAndBoardResetSparesTheRam)
{
    auto b = board();
    EXPECT_EQ(peek(kBoardStatus), 0x84);
    poke(kShadow, 0x5A);
    // Control bits read back on top of the idle 0x84. Bit 0x80 means different things each way:
    // written it resets the board, read it says the chip is accessible, so the 0x84 after the
    // reset shows 0x58 cleared.
    poke(kBoardControl, 0x58);
    EXPECT_EQ(peek(kBoardStatus), 0x84 | 0x58);
    poke(kMode, 0x02);
    poke(kBoardControl, 0x80);
    EXPECT_EQ(peek(kBoardStatus), 0x84);
    EXPECT_EQ(peek(kMode), 0x00) << "the board reset takes the 5380 with it";
    EXPECT_EQ(peek(kShadow), 0x5A);
}

TEST_F(BoardModelTest, InterruptLineIsTheEnableAndTheChipsLatch)
{
    auto b = board();
    LineDriver target(bus);
    const unsigned level = b->interruptLevel();
    // TARGET COMMAND names a phase as MSG = 4, CD = 2, IO = 1. STATUS is CD and IO, which makes 3,
    // so 4 is a mismatch and the later 3 a match.
    poke(kTcr, 4);
    poke(kMode, 0x02);  // DMA mode: REQ in a phase other than TARGET COMMAND's
    target.drive(sig::BSY | sig::CD | sig::IO);  // STATUS
    target.drive(sig::BSY | sig::REQ | sig::CD | sig::IO);
    EXPECT_FALSE(machine.interrupts().asserted(level));
    EXPECT_NE(peek(kBusAndStatus) & 0x10, 0) << "latched while the board keeps it to itself";
    // The latch is already set, so enabling the interrupt raises the line at once without another
    // REQ.
    poke(kBoardControl, 0x10);
    EXPECT_TRUE(machine.interrupts().asserted(level));
    // The read is made for its side effect, clearing the latch; the value does not matter.
    peek(kResetInterrupt);
    EXPECT_FALSE(machine.interrupts().asserted(level));
    poke(kTcr, 3);  // now the phase matches: no new interrupt
    EXPECT_FALSE(machine.interrupts().asserted(level));
}

TEST_F(BoardModelTest, PhaseMismatchIsJudgedWhenReqGoesActiveNotWhenTheDriverWritesLater)
{
    auto b = board();
    LineDriver target(bus);
    poke(kBoardControl, 0x10);
    target.drive(sig::BSY | sig::REQ | sig::MSG | sig::CD | sig::IO);  // MESSAGE IN, REQ up
    poke(kTcr, 4);
    poke(kMode, 0x02);
    EXPECT_FALSE(b->interruptAsserted()) << "REQ was already up when DMA mode came";
    poke(kTcr, 0);
    EXPECT_FALSE(b->interruptAsserted()) << "nor does a later TARGET COMMAND write";
    // REQ is dropped with BSY and the phase held, so that the next call gives a fresh rising edge,
    // the only moment the phase is compared.
    target.drive(sig::BSY | sig::MSG | sig::CD | sig::IO);
    target.drive(sig::BSY | sig::REQ | sig::MSG | sig::CD | sig::IO);
    EXPECT_TRUE(b->interruptAsserted()) << "the next REQ in a phase TARGET COMMAND does not name";
    // Without this the latch from the last mismatch would still be set and the final check could
    // not tell a new interrupt from the old one.
    peek(kResetInterrupt);
    poke(kTcr, 7);
    target.drive(sig::BSY | sig::MSG | sig::CD | sig::IO);
    target.drive(sig::BSY | sig::REQ | sig::MSG | sig::CD | sig::IO);
    EXPECT_FALSE(b->interruptAsserted()) << "REQ in the expected phase";
}

// `driven` needs two things: the TARGET COMMAND value equals the phase on the bus, and IO is off.
// DATA IN expected in DATA IN matches but stays undriven, because there the target owns the data
// lines.
struct DriveCase {
    const char* name;
    std::uint8_t tcr;
    std::uint16_t targetLines;  // phase lines the target shows (with BSY)
    bool driven;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DataBusDriveTest : public BoardModelTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DataBusDriveTest, OutputDataReachesTheBusOnlyInTheExpectedOutPhase)
{
    auto b = board();
    LineDriver target(bus);
    target.drive(sig::BSY | GetParam().targetLines);
    poke(kTcr, GetParam().tcr);
    poke(kCurrentData, 0xA5);
    poke(kIcr, 0x01);
    EXPECT_EQ(bus.data() == 0xA5, GetParam().driven);
    // The target drives no data, so once the chip lets go the bus reads 0x00.
    poke(kIcr, 0x00);
    EXPECT_EQ(bus.data(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Phases, DataBusDriveTest,
                         ::testing::Values(DriveCase{"CommandExpectedInCommand", 2, sig::CD, true},
                                           DriveCase{"DataOutExpectedInCommand", 0, sig::CD, false},
                                           DriveCase{"MessageOutExpectedInMessageOut", 6, sig::MSG | sig::CD, true},
                                           DriveCase{"CommandExpectedInMessageOut", 2, sig::MSG | sig::CD, false},
                                           DriveCase{"DataOutExpectedInDataOut", 0, 0, true},
                                           DriveCase{"DataInExpectedInDataIn", 1, sig::IO, false}),
                         [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

TEST_F(BoardModelTest, SixteenBitAccessToAnEightBitBoardIsTwoByteCyclesAtConsecutiveAddresses)
{
    // The board is local to the loop body, so the first one leaves the window before the next
    // takes the same address.
    for (unsigned kind : {1u, 3u}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        V520xBoardConfig config;
        config.kind = kind;
        auto b = board(config);
        poke(0x3A10, 0x11);
        poke(0x3A11, 0x22);
        const sim::SimTime before = machine.clock().now();
        EXPECT_EQ(machine.memory().read(kBase + 0x3A10, 2), 0x2211u);
        const sim::SimTime cost = machine.clock().now() - before;
        const sim::SimTime byteCycle = sim::busCycleCost(sim::BusCycle::IsaMemory8);
        EXPECT_EQ(cost, kind == 3 ? sim::busCycleCost(sim::BusCycle::IsaMemory16) : 2 * byteCycle);
        const std::size_t errorsBefore = errors.events.size();
        machine.memory().read(kBase + kHostBuffer, 2);
        // No block is ready: each byte that reaches the data port is a guest error, and so is
        // the 8-bit board's high byte at the undecoded A+1.
        ASSERT_EQ(errors.events.size(), errorsBefore + 2);
        // The 16-bit board sends both halves to the data port, so the second error names the port
        // again; the 8-bit board runs its second cycle at 0x3901.
        EXPECT_EQ(errors.events[errorsBefore + 1].address, kBase + kHostBuffer + (kind == 3 ? 0 : 1));
    }
    expectedGuestErrors = errors.events.size();
}

TEST_F(BoardModelTest, ReselectionOfTheEnabledIdLatchesTheInterrupt)
{
    auto b = board();
    LineDriver target(bus);
    poke(kBoardControl, 0x10);
    target.drive(sig::SEL | sig::IO, true, 0x41);  // id 6 reselecting id 0: not us
    // A write here sets the id mask to answer to, 0x80 for id 7. The bus already shows 0x41, and
    // 0x41 & 0x80 is 0, so nothing latches; 0x81 below holds bit 7 and does.
    poke(kBusStatus, 0x80);
    EXPECT_FALSE(b->interruptAsserted());
    target.drive(0);
    target.drive(sig::SEL | sig::IO, true, 0x81);
    EXPECT_TRUE(b->interruptAsserted());
    // The mask picks BSY (0x40), IO (0x04) and SEL (0x02). A reselection has SEL and IO up with
    // BSY down, hence 0x06.
    EXPECT_EQ(peek(kBusStatus) & 0x46, 0x06);
    EXPECT_EQ(peek(kCurrentData), 0x81);
}

TEST_F(BoardModelTest, ArbitrationAssertsBsyAndTheIdAfterTheBusFreeDelayAndSeesALaterSelection)
{
    auto b = board();
    LineDriver other(bus);
    // The id must be in the output register and enabled onto the bus before the mode write starts
    // arbitration. The bid is not immediate: bit 0x40 appears only after the bus-free delay.
    poke(kCurrentData, 0x80);
    poke(kIcr, 0x01);
    poke(kMode, 0x01);
    EXPECT_EQ(peek(kIcr) & 0x40, 0);
    advance(sim::scsi::timing::kBusFreeDelay);
    EXPECT_EQ(peek(kIcr) & 0x40, 0x40);
    EXPECT_TRUE(bus.asserted(sig::BSY));
    EXPECT_EQ(peek(kCurrentData), 0x80);
    other.drive(sig::BSY | sig::SEL, true, 0x40);
    EXPECT_EQ(peek(kIcr) & 0x60, 0x60) << "lost arbitration";
    // Data lines are wired-OR, so the board's 0x80 and the rival's 0x40 read as 0xC0.
    EXPECT_EQ(peek(kCurrentData), 0xC0);
    poke(kMode, 0x00);
    EXPECT_EQ(peek(kIcr), 0x01);
    other.drive(0);
    // The rival has just let go, so a free BSY proves that leaving arbitration mode released the
    // board's own.
    EXPECT_FALSE(bus.asserted(sig::BSY));
}

class BlockEngineTest : public BoardModelTest {
protected:
    // The base fixture's members exist by now, so board() can use the bus, and this member is
    // destroyed before them. Tests here get the default configuration.
    std::unique_ptr<V520xBoard> b = board();

    // Phase, direction and DMA mode are set before the write to 0x3887 starts the chip's receive,
    // and the block count goes in last. The same offset read instead of written would clear the
    // interrupt latch.
    void startReceive(std::uint8_t blocks)
    {
        poke(kTcr, 1);
        poke(kBoardControl, 0x40);
        poke(kMode, 0x0A);
        poke(kIcr, 0x01);
        poke(0x3887, 0);
        poke(kBlockCount, blocks);
    }
    // Mirrors startReceive for DATA OUT: phase 0, direction bit 0x40 clear, and the chip's send
    // started by the write to 0x3885.
    void startSend(std::uint8_t blocks)
    {
        poke(kTcr, 0);
        poke(kBoardControl, 0x00);
        poke(kMode, 0x0A);
        poke(kIcr, 0x01);
        poke(0x3885, 0);
        poke(kBlockCount, blocks);
    }
    // Reading one address 128 times takes the block byte by byte. A block must be ready, since a
    // read of an empty buffer is a guest error and would fail the test in TearDown.
    std::vector<std::uint8_t> drainBlock()
    {
        std::vector<std::uint8_t> block;
        for (int i = 0; i < 128; ++i) block.push_back(peek(kHostBuffer));
        return block;
    }
    static std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed)
    {
        std::vector<std::uint8_t> v(n);
        // Steps of 7 modulo 256 repeat only after 256 bytes, so a lost, doubled or swapped byte
        // shows. With seed 3 the first block starts at 3 and the second at 131.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
        return v;
    }
};

TEST_F(BlockEngineTest, ReceiveStoppedInsideABlockCountsOnlyFullBlocksAndFreesTheChip)
{
    const auto data = bytes(400, 3);
    // The target has 400 bytes but stops after 178: one full block and 50 bytes of the next. The
    // count therefore goes from 3 to 2, and the partial block is not counted.
    ByteTarget target(bus, machine.clock(), true, data, 128 + 50);
    startReceive(3);
    advance(200 * sim::kMicrosecond);
    EXPECT_EQ(peek(kBoardStatus) & 0x86, 0x00) << "block ready, chip held";
    EXPECT_EQ(drainBlock(), std::vector<std::uint8_t>(data.begin(), data.begin() + 128));
    advance(200 * sim::kMicrosecond);
    EXPECT_EQ(target.done, 178u);
    EXPECT_EQ(peek(kBoardStatus) & 0x86, 0x84) << "chip accessible, nothing ready, no block under way";
    EXPECT_EQ(peek(kBusAndStatus) & 0x80, 0) << "not the end of the DMA";
    EXPECT_EQ(peek(kBlockCount), 2) << "one of three blocks fully transferred";
    EXPECT_NE(peek(kBusAndStatus) & 0x10, 0) << "phase mismatch latched";
}

TEST_F(BlockEngineTest, ReceiveStoppedAtABlockBoundaryShowsTheStopOnlyAfterTheHostTookTheBlock)
{
    ByteTarget target(bus, machine.clock(), true, bytes(256, 9), 128);
    startReceive(2);
    advance(200 * sim::kMicrosecond);
    // The target has already raised REQ in STATUS, yet the status still reads as in the middle of
    // a transfer. Emptying the buffer is what lets the stop show.
    EXPECT_EQ(peek(kBoardStatus) & 0x84, 0x00) << "ready and held although the target has moved on";
    drainBlock();
    EXPECT_EQ(peek(kBoardStatus) & 0x84, 0x84);
    EXPECT_EQ(peek(kBlockCount), 1);
}

TEST_F(BlockEngineTest, ReceiveOfTheWholeCountEndsTheDmaWithTheLastBlockStillToRead)
{
    const auto data = bytes(256, 1);
    ByteTarget target(bus, machine.clock(), true, data, 256);
    startReceive(2);
    advance(200 * sim::kMicrosecond);
    EXPECT_EQ(drainBlock(), std::vector<std::uint8_t>(data.begin(), data.begin() + 128));
    advance(200 * sim::kMicrosecond);
    // After the last block the chip is released although the buffer is still full, giving 0x80;
    // with blocks still to come, a ready block reads 0x00 in these bits.
    EXPECT_EQ(peek(kBoardStatus) & 0x84, 0x80) << "chip free, last block ready";
    EXPECT_NE(peek(kBusAndStatus) & 0x80, 0) << "END OF DMA";
    EXPECT_EQ(drainBlock(), std::vector<std::uint8_t>(data.begin() + 128, data.end()));
    EXPECT_EQ(peek(kBlockCount), 0);
}

// The 16-bit board empties the buffer a word at a time, low byte first: a word wholly inside
// the block moves both bytes, one that starts on the block's last byte takes that byte alone
// (the other half is a read of an empty buffer), and the emptied block lets the next one in
// either way.
TEST_F(BoardModelTest, SixteenBitHostReadsTakeWordsLowByteFirstAndStopAtTheBlocksEnd)
{
    V520xBoardConfig config;
    config.kind = 3;
    auto b = board(config);
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x31 + i * 5);
    ByteTarget target(bus, machine.clock(), true, data, data.size());
    poke(kTcr, 1);
    poke(kBoardControl, 0x40);
    poke(kMode, 0x0A);
    poke(kIcr, 0x01);
    poke(0x3887, 0);
    poke(kBlockCount, 2);
    const auto word = [&] { return machine.memory().read(kBase + kHostBuffer, 2); };
    // Low byte first: the data starts 0x31, 0x36, so the first word is 0x3631.
    const auto pairAt = [&](std::size_t i) { return static_cast<std::uint32_t>(data[i] | data[i + 1] << 8); };

    advance(200 * sim::kMicrosecond);
    for (std::size_t i = 0; i < 128; i += 2) ASSERT_EQ(word(), pairAt(i)) << "byte " << i;
    EXPECT_EQ(peek(kBoardStatus) & 0x04, 0x04) << "emptied by words: nothing ready until the target refills it";

    advance(200 * sim::kMicrosecond);
    // One byte, then 63 words, take 127 of the block's 128 bytes, which leaves only byte 255 for
    // the straddling word.
    EXPECT_EQ(peek(kHostBuffer), data[128]) << "one byte first, so that the last word straddles the end";
    for (std::size_t i = 129; i < 255; i += 2) ASSERT_EQ(word(), pairAt(i)) << "byte " << i;
    const std::size_t errorsBefore = errors.events.size();
    EXPECT_EQ(word() & 0xFF, data[255]);
    EXPECT_EQ(errors.events.size(), errorsBefore + 1) << "the high half found the buffer empty";
    EXPECT_EQ(peek(kBlockCount), 0);
    EXPECT_EQ(target.done, 256u);
    expectedGuestErrors = errors.events.size();
}

TEST_F(BlockEngineTest, SendIsReadyOnlyWhenTheTargetAsksAndEndsWithLastByteSent)
{
    // The late first REQ lets the test see the engine started but not yet ready. The target then
    // collects 256 bytes, two full blocks, before it moves to STATUS.
    ByteTarget target(bus, machine.clock(), false, {}, 256, 20 * sim::kMicrosecond);
    startSend(2);
    EXPECT_NE(peek(kBoardStatus) & 0x04, 0) << "no REQ yet";
    advance(20 * sim::kMicrosecond);
    const auto data = bytes(256, 5);
    for (int block = 0; block < 2; ++block) {
        EXPECT_EQ(peek(kBoardStatus) & 0x84, 0x00) << "ready for block " << block;
        for (int i = 0; i < 128; ++i) poke(kHostBuffer, data[block * 128 + i]);
        EXPECT_EQ(peek(kBoardStatus) & 0x06, 0x06) << "block under way";
        // Long enough for the target to take the whole block and, after the first one, to raise
        // REQ again, which makes the engine ready for the second.
        advance(200 * sim::kMicrosecond);
    }
    EXPECT_EQ(target.bytes, data);
    EXPECT_EQ(peek(kBoardStatus) & 0x80, 0x80);
    EXPECT_NE(peek(kBusAndStatus) & 0x80, 0);
    EXPECT_NE(peek(kTcr) & 0x80, 0) << "LAST BYTE SENT";
    EXPECT_TRUE(errors.events.empty());
}

}  // namespace
}  // namespace boards_test
