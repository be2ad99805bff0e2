// The bus-phase routines read by read on the register fake: the command, status and message
// phases, the byte-by-byte data routines, the block routines' error exits, the end of a block
// transfer, the armed wait, the interrupt routine and every way a reselection is refused.
#include "fake_fixture.h"

#include <array>

using namespace vok520x;

namespace v520xtest {
namespace {

// Bus status readings with REQ clear: kFree has no line set, kBsy has BSY alone. kBsy is the usual
// steady value in these tests because a routine waiting for REQ to be withdrawn then succeeds at
// its first look.
constexpr std::uint8_t kFree = 0x00;
constexpr std::uint8_t kBsy = BUS_BSY;

// BUS_STATUS reads of one byte the target takes or gives in `phase`: the REQ the routine waits
// for, the phase check, and REQ withdrawn after ACK.
std::vector<std::uint8_t> byteTaken(std::uint8_t phase, std::size_t bytes = 1)
{
    // The triplets run in step with the routine's own reads of BUS_STATUS, so two bytes give six
    // reads. A routine that looked at the register once more per byte would shift the later values
    // and break the cases built on them.
    std::vector<std::uint8_t> reads;
    for (std::size_t i = 0; i < bytes; ++i) {
        reads.insert(reads.end(), {phase, phase, static_cast<std::uint8_t>(phase & ~BUS_REQ)});
    }
    return reads;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fixture connects a unit whose request is the harness's own: saved pointer at byte 8 of
// `buffer` with 20 bytes to go, current pointer at byte 30 with 5.
class PhaseRoutineTest : public FakeBoardTest {
protected:
    // The settings reach the simulated port driver through the fixture's base. They are a
    // parameter so that a derived test can refuse a logical unit before the board is set up.
    explicit PhaseRoutineTest(sim::port::PortSettings settings = {}) : FakeBoardTest(std::move(settings)) {}

    // Owned by the test instead of the port driver, so its state can still be checked after the
    // harness run has ended.
    V520XLuExtension lu{};
    std::array<UCHAR, 512> buffer{};

    // Runs `body` inside a harness run with the unit already connected. The saved pair (byte 8, 20
    // left) and the current pair (byte 30, 5 left) differ in both members, so a check can tell
    // which one a routine copied. `driverCompletes` is passed as true where the routine under test
    // is expected to complete the request itself.
    void connected(const std::function<void(V520XDeviceExtension&, PSCSI_REQUEST_BLOCK)>& body,
                   std::vector<std::uint8_t> cdb = {0x12, 0, 0, 0, 36, 0}, bool driverCompletes = false)
    {
        harness.run(
            [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
                lu.Srb = srb;
                lu.SavedDataPointer = buffer.data() + 8;
                lu.SavedDataLength = 20;
                ext.CurrentDataPointer = buffer.data() + 30;
                ext.CurrentDataLength = 5;
                ext.ActiveLu = &lu;
                body(ext, srb);
            },
            driverCompletes, std::move(cdb));
    }
    // The reads in `reads` are used up first, in order, and the register then keeps showing
    // `then`. An empty list makes it steady from the first read, and a `then` with REQ still set
    // is how a wait is made to run out.
    void script(std::uint32_t reg, std::vector<std::uint8_t> reads, std::uint8_t then)
    {
        window.script(reg, std::move(reads));
        window.set(reg, then);
    }
};

// ---------------------------------------------------------------------------------------
// COMMAND

struct CommandCase {
    const char* name;
    std::uint8_t cdbLength;
    std::vector<std::uint8_t> busStatus;  // then BSY and C/D without REQ
    // What BUS_STATUS shows once the scripted reads are used up. It decides how the phase ends: a
    // different phase with REQ, no REQ at all, or a REQ that is never withdrawn.
    std::uint8_t then;
    // Bytes put on the bus, including one the target never acknowledged by withdrawing REQ. That
    // is why SecondByteNotTaken counts 2.
    std::size_t sent;
    bool pointersLoaded;
    std::vector<std::string> messages;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SendCommandTest : public PhaseRoutineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SendCommandTest, SendsTheCdbWhileTheTargetAsksAndLoadsThePointersUnlessAByteFails)
{
    const CommandCase& c = GetParam();
    std::vector<std::uint8_t> cdb(c.cdbLength);
    for (std::size_t i = 0; i < cdb.size(); ++i) cdb[i] = static_cast<std::uint8_t>(0xA0 + i);
    script(BUS_STATUS, c.busStatus, c.then);
    PUCHAR current = nullptr;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            SendCommand(&ext);
            current = ext.CurrentDataPointer;
        },
        cdb);
    EXPECT_EQ(window.sequence().substr(0, 20), "W3883=02 S8000 R3887");
    EXPECT_EQ(window.writes(OUTPUT_DATA), std::vector<std::uint8_t>(cdb.begin(), cdb.begin() + c.sent));
    EXPECT_EQ(current, c.pointersLoaded ? buffer.data() + 8 : buffer.data() + 30);
    EXPECT_EQ(messages(), c.messages);
}

const CommandCase kCommands[] = {
    {"SixBytes", 6, byteTaken(BUS_PHASE_COMMAND, 6), kBsy | BUS_CD, 6, true, {}},
    {"TwelveBytes", 12, byteTaken(BUS_PHASE_COMMAND, 12), kBsy | BUS_CD, 12, true, {}},
    {"ThirteenBytes", 13, byteTaken(BUS_PHASE_COMMAND, 13), kBsy | BUS_CD, 13, true, {}},
    {"SixteenBytes", 16, byteTaken(BUS_PHASE_COMMAND, 16), kBsy | BUS_CD, 16, true, {}},
    {"TargetLeavesAfterThree", 10, byteTaken(BUS_PHASE_COMMAND, 3), BUS_PHASE_STATUS, 3, true, {}},
    {"NoRequest", 6, {}, kBsy | BUS_CD, 0, true, {"\n Fail to get REQ  ! ! !"}},
    {"SecondByteNotTaken",
     6,
     concat(byteTaken(BUS_PHASE_COMMAND), {BUS_PHASE_COMMAND, BUS_PHASE_COMMAND}),
     BUS_PHASE_COMMAND,
     2,
     false,
     {"\n DE_REQ error error."}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SendCommandTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// STATUS

struct StatusCase {
    const char* name;
    std::uint8_t byte;
    bool handshakeFails;
    UCHAR srbStatusBefore, srbStatus, scsiStatus;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusPhaseTest : public PhaseRoutineTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusPhaseTest, TakesTheStatusByteAndSetsAStatusStillPending)
{
    const StatusCase& c = GetParam();
    window.set(CURRENT_DATA, c.byte);
    script(BUS_STATUS, {}, c.handshakeFails ? BUS_PHASE_STATUS : kBsy);
    UCHAR srbStatus = 0, scsiStatus = 0;
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
        srb->SrbStatus = c.srbStatusBefore;
        srb->ScsiStatus = 0xEE;
        StatusPhase(&ext);
        srbStatus = srb->SrbStatus;
        scsiStatus = srb->ScsiStatus;
    });
    EXPECT_EQ(srbStatus, c.srbStatus);
    EXPECT_EQ(scsiStatus, c.scsiStatus);
    if (!c.handshakeFails) {
        EXPECT_EQ(window.sequence(), "W3883=03 S8000 R3887 R3880 W3881=10 R3884 W3881=00");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusPhaseTest,
    ::testing::Values(StatusCase{"GoodWhilePending", 0x00, false, SRB_STATUS_PENDING, SRB_STATUS_SUCCESS, 0x00},
                      StatusCase{"CheckWhilePending", 0x02, false, SRB_STATUS_PENDING, SRB_STATUS_ERROR, 0x02},
                      StatusCase{"EarlierStatusStays", 0x00, false, SRB_STATUS_ERROR, SRB_STATUS_ERROR, 0x00},
                      StatusCase{"HandshakeFails", 0x02, true, SRB_STATUS_PENDING, SRB_STATUS_PENDING, 0xEE}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// MESSAGE IN

// connected() leaves the saved pointer at byte 8 of `buffer` with 20 bytes to go and the
// current one at byte 30 with 5: each row shows which of them the message moved.
struct MessageInCase {
    const char* name;
    std::uint8_t byte;
    bool handshakeFails;
    ULONG savedOffset, savedLength;  // lu.SavedDataPointer / SavedDataLength afterwards
    ULONG currentOffset, currentLength;  // the extension's current pointer afterwards
    bool staysActive;  // ActiveLu still names the unit
    bool disconnected;  // DisconnectedLu names the unit
    ULONG state;  // lu.State afterwards
    bool completes;  // the request completes and leaves the unit
    ULONG extendedBytesLeft;
    const char* tail;  // the last register writes
};

void PrintTo(const MessageInCase& c, std::ostream* os) { *os << c.name; }

class MessageInTest : public PhaseRoutineTest, public ::testing::WithParamInterface<MessageInCase> {};

TEST_P(MessageInTest, ActsOnTheMessageByteAlone)
{
    const MessageInCase& c = GetParam();
    window.set(CURRENT_DATA, c.byte);
    script(BUS_STATUS, {}, c.handshakeFails ? BUS_PHASE_MESSAGE_IN : kBsy);
    V520XDeviceExtension after{};
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            srb->SrbStatus = SRB_STATUS_SUCCESS;
            lu.State = PHASE_MESSAGE_IN;
            MessageInPhase(&ext);
            after = ext;
        },
        {0x00, 0, 0, 0, 0, 0}, c.completes);
    EXPECT_EQ(window.sequence().substr(0, 20), "W3883=07 S8000 R3887");
    EXPECT_EQ(lu.SavedDataPointer, buffer.data() + c.savedOffset);
    EXPECT_EQ(lu.SavedDataLength, c.savedLength);
    EXPECT_EQ(after.CurrentDataPointer, buffer.data() + c.currentOffset);
    EXPECT_EQ(after.CurrentDataLength, c.currentLength);
    EXPECT_EQ(after.ActiveLu, c.staysActive ? &lu : nullptr);
    EXPECT_EQ(after.DisconnectedLu, c.disconnected ? &lu : nullptr);
    EXPECT_EQ(lu.State, c.state);
    EXPECT_EQ(lu.Srb == nullptr, c.completes);
    EXPECT_EQ(after.ExtendedMessageBytesLeft, c.extendedBytesLeft);
    EXPECT_EQ(harness.port().completed(0) && harness.port().completion(0).srbStatus == SRB_STATUS_SUCCESS, true);
    // What follows the opening every message shares; a failed handshake leaves one write.
    const std::string tail = c.handshakeFails ? window.sequence(window.accesses().size() - 1) : window.sequence(6);
    EXPECT_EQ(tail, c.tail);
}

constexpr ULONG kPending = EXTENDED_MESSAGE_LENGTH_PENDING;
constexpr const char* kBusFreeTail = "W3882=00 W3884=00 W3883=00 W3881=00";

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageInTest,
    ::testing::Values(
        //           name                       byte  fails  saved     current  active disc.  state            done   ext.  tail
        MessageInCase{"CommandComplete", 0x00, false, 8, 20, 30, 5, false, false, LU_COMPLETED, true, 0, kBusFreeTail},
        MessageInCase{"LinkedCommandComplete", 0x0A, false, 8, 20, 30, 5, false, false, LU_COMPLETED, true, 0,
                      kBusFreeTail},
        MessageInCase{"LinkedCommandCompleteWithFlag", 0x0B, false, 8, 20, 30, 5, false, false, LU_COMPLETED, true, 0,
                      kBusFreeTail},
        MessageInCase{"SaveDataPointer", 0x02, false, 30, 5, 30, 5, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"RestorePointers", 0x03, false, 8, 20, 8, 20, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"Disconnect", 0x04, false, 30, 5, 30, 5, false, true, LU_DISCONNECTED, false, 0, "W3884=80"},
        MessageInCase{"ExtendedMessage", 0x01, false, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false, kPending,
                      "W3881=02"},
        MessageInCase{"MessageReject", 0x07, false, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"NoOperation", 0x08, false, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"Identify", 0x80, false, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"Unknown", 0x55, false, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false, 0, ""},
        MessageInCase{"CommandCompleteNotAcknowledged", 0x00, true, 8, 20, 30, 5, true, false, PHASE_MESSAGE_IN, false,
                      0, "W3881=00"}),
    [](const ::testing::TestParamInfo<MessageInCase>& info) { return std::string(info.param.name); });

struct ExtendedByteCase {
    // Bytes of the extended message still to come, or EXTENDED_MESSAGE_LENGTH_PENDING while the
    // length byte itself is awaited. A message 01 03 followed by three bytes takes it from pending
    // to 3, 2, 1 and 0, and at 0 the next byte is an ordinary message again.
    ULONG bytesLeftBefore;
    std::uint8_t byte;
    ULONG bytesLeftAfter;
};

class ExtendedMessageByteTest : public PhaseRoutineTest, public ::testing::WithParamInterface<ExtendedByteCase> {};

// The bytes after 0x01 are its length (0 counts 256) and the bytes it counts: dropped, never
// acted on, even when they read as COMMAND COMPLETE or RESTORE POINTERS.
TEST_P(ExtendedMessageByteTest, IsCountedAndDroppedWithoutActingOnIt)
{
    window.set(CURRENT_DATA, GetParam().byte);
    V520XDeviceExtension after{};
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        ext.ExtendedMessageBytesLeft = GetParam().bytesLeftBefore;
        MessageInPhase(&ext);
        after = ext;
    });
    EXPECT_EQ(after.ExtendedMessageBytesLeft, GetParam().bytesLeftAfter);
    // The last case feeds the COMMAND COMPLETE code as a counted byte. A routine that acted on it
    // would clear ActiveLu, and RESTORE POINTERS would move the current pointer to byte 8.
    EXPECT_EQ(after.ActiveLu, &lu);
    EXPECT_EQ(after.CurrentDataPointer, buffer.data() + 30);
    EXPECT_EQ(window.accesses().size(), 6u) << "nothing after the handshake";
}

INSTANTIATE_TEST_SUITE_P(Bytes, ExtendedMessageByteTest,
                         ::testing::Values(ExtendedByteCase{EXTENDED_MESSAGE_LENGTH_PENDING, 0x00, 256},
                                           ExtendedByteCase{EXTENDED_MESSAGE_LENGTH_PENDING, 0x03, 3},
                                           ExtendedByteCase{3, MESSAGE_RESTORE_POINTERS, 2},
                                           ExtendedByteCase{1, MESSAGE_COMMAND_COMPLETE, 0}));

// ---------------------------------------------------------------------------------------
// MESSAGE OUT

class MessageOutTest : public PhaseRoutineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MessageOutTest, SendsOneMessageRejectAndEnablesReselectionOnlyOnceItIsTaken)
{
    const bool taken = GetParam();
    script(BUS_STATUS, {}, taken ? kBsy : BUS_PHASE_MESSAGE_OUT);
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { MessageOutPhase(&ext); });
    // Message 07 is put in the data register and driven onto the bus (bit 0x01) before ACK is
    // added (0x11), so the data is there when the target samples it. Only after that is BUS_STATUS
    // read; the routine does not look for REQ first.
    const std::string start = "W3883=06 S8000 W3880=07 W3881=01 S10000 W3881=11 S8000 R3884";
    if (taken) {
        // ACK and the data bus are released together, and reselection is enabled last.
        EXPECT_EQ(window.sequence(), start + " W3881=00 W3884=80");
    } else {
        EXPECT_EQ(window.sequence().substr(0, start.size()), start);
        // The wait for REQ to go away is bounded. This count pins its length, so changing the
        // retry limit in the driver means changing it here too.
        EXPECT_EQ(window.reads(BUS_STATUS), 20001u);
        EXPECT_EQ(window.sequence(window.accesses().size() - 1), "W3881=00");
        EXPECT_TRUE(window.writes(SELECT_ENABLE).empty());
        EXPECT_EQ(messages(), std::vector<std::string>{"\n DE_REQ error error."});
    }
}

INSTANTIATE_TEST_SUITE_P(Target, MessageOutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Takes" : "HoldsReq"; });

// ---------------------------------------------------------------------------------------
// DATA IN and DATA OUT byte by byte

enum class ByteEnd : std::uint8_t { AllMoved, TargetLeaves, NoRequest, HandshakeFails };

struct ByteCase {
    const char* name;
    bool write;
    ByteEnd end;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ByteTransferTest : public PhaseRoutineTest, public ::testing::WithParamInterface<ByteCase> {};

// Five bytes to move from byte 30; the target takes two and then ends as the case says.
TEST_P(ByteTransferTest, MovesBytesWhileTheTargetAsksAndLeavesTheSavedPointerAlone)
{
    const ByteCase& c = GetParam();
    const std::uint8_t phase = c.write ? BUS_PHASE_DATA_OUT : BUS_PHASE_DATA_IN;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<UCHAR>(i);
    window.script(CURRENT_DATA, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4});
    std::vector<std::uint8_t> reads = byteTaken(phase, c.end == ByteEnd::AllMoved ? 5 : 2);
    std::uint8_t then = kBsy;
    switch (c.end) {
    case ByteEnd::AllMoved: break;
    case ByteEnd::TargetLeaves: then = BUS_PHASE_STATUS; break;
    case ByteEnd::NoRequest: then = static_cast<std::uint8_t>(phase & ~BUS_REQ); break;
    case ByteEnd::HandshakeFails: then = phase; break;
    }
    script(BUS_STATUS, reads, then);
    BOOLEAN result = FALSE;
    V520XDeviceExtension after{};
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        result = c.write ? WriteBytes(&ext) : ReadBytes(&ext);
        after = ext;
    });
    const std::size_t moved = c.end == ByteEnd::AllMoved ? 5 : 2;
    EXPECT_EQ(result, c.end == ByteEnd::HandshakeFails ? FALSE : TRUE);
    EXPECT_EQ(window.sequence().substr(0, 20), c.write ? "W3883=00 S8000 R3887" : "W3883=01 S8000 R3887");
    EXPECT_EQ(after.CurrentDataLength, 5 - moved - (c.end == ByteEnd::HandshakeFails ? 0 : 0));
    // A failed handshake leaves the pointer where the phase began; the request fails anyway.
    EXPECT_EQ(after.CurrentDataPointer, buffer.data() + 30 + (c.end == ByteEnd::HandshakeFails ? 0 : moved));
    EXPECT_EQ(lu.SavedDataPointer, buffer.data() + 8);
    EXPECT_EQ(lu.SavedDataLength, 20u);
    const std::size_t handshakes = moved + (c.end == ByteEnd::HandshakeFails ? 1 : 0);
    if (c.write) {
        EXPECT_EQ(window.writes(OUTPUT_DATA),
                  std::vector<std::uint8_t>(buffer.begin() + 30, buffer.begin() + 30 + handshakes));
    } else {
        std::vector<std::uint8_t> expected(buffer.begin() + 30, buffer.begin() + 35);
        for (std::size_t i = 0; i < handshakes; ++i) expected[i] = static_cast<std::uint8_t>(0xD0 + i);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 30, buffer.begin() + 35), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ByteTransferTest,
                         ::testing::Values(ByteCase{"ReadAll", false, ByteEnd::AllMoved},
                                           ByteCase{"ReadTargetLeaves", false, ByteEnd::TargetLeaves},
                                           ByteCase{"ReadNoRequest", false, ByteEnd::NoRequest},
                                           ByteCase{"ReadHandshakeFails", false, ByteEnd::HandshakeFails},
                                           ByteCase{"WriteAll", true, ByteEnd::AllMoved},
                                           ByteCase{"WriteTargetLeaves", true, ByteEnd::TargetLeaves},
                                           ByteCase{"WriteNoRequest", true, ByteEnd::NoRequest},
                                           ByteCase{"WriteHandshakeFails", true, ByteEnd::HandshakeFails}),
                         [](const ::testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

TEST_F(PhaseRoutineTest, DataPhaseWithNothingLeftToMoveFailsOnTheBytePathOnly)
{
    // Each starts as the opposite of what is expected, so a result that was not set by its call
    // fails the check.
    BOOLEAN dataIn = TRUE, dataOut = TRUE, readBytes = FALSE;
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        ext.CurrentDataLength = 0;
        dataIn = DataInPhase(&ext);
        dataOut = DataOutPhase(&ext);
        // Drops what the two phase calls recorded, so the sequence below belongs to ReadBytes
        // alone. With nothing to move it still sets up the phase, then returns TRUE without
        // polling for REQ, while the phase routines around it report failure for the same length.
        window.clear();
        readBytes = ReadBytes(&ext);
    });
    EXPECT_FALSE(dataIn);
    EXPECT_FALSE(dataOut);
    EXPECT_TRUE(readBytes);
    EXPECT_EQ(window.sequence(), "W3883=01 S8000 R3887");
}

// ---------------------------------------------------------------------------------------
// Block routines: the error exits

struct BlockExitCase {
    const char* name;
    bool write;
    std::vector<std::uint8_t> boardStatus;  // after the two reads of the setup
    std::uint8_t then;
    std::uint8_t busAndStatus;
    BOOLEAN result;
    std::vector<std::string> messages;
};

void PrintTo(const BlockExitCase& c, std::ostream* os) { *os << c.name; }

class BlockExitTest : public PhaseRoutineTest, public ::testing::WithParamInterface<BlockExitCase> {};

TEST_P(BlockExitTest, OneBlockTransferEndsAsTheBoardDecides)
{
    const BlockExitCase& c = GetParam();
    // The waits poll the board thousands of times, and these cases check only the result and the
    // messages.
    window.setRecording(false);
    // The setup reads the board status twice and must find the chip accessible. The case's own
    // values begin with the third read.
    script(BOARD_STATUS, concat({BOARD_STATUS_CHIP_ACCESSIBLE, BOARD_STATUS_CHIP_ACCESSIBLE}, c.boardStatus), c.then);
    window.set(BUS_AND_STATUS, c.busAndStatus);
    BOOLEAN result = !c.result;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            ext.CurrentDataPointer = buffer.data();
            // Exactly one 128-byte block, so the routine goes through its loop once and then to
            // the checks after the last block.
            ext.CurrentDataLength = 128;
            result = c.write ? WriteDatablock(&ext) : ReadDatablock(&ext);
        },
        {static_cast<std::uint8_t>(c.write ? 0x2A : 0x28), 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(messages(), c.messages);
}

const char* const kBufferWait = "\n Fail to wait Host Buffer get ready in Data Phase ! ! !";
const char* const kChipWait = "\n Fail to wait 5380 become accessible ! ! !";
const std::uint8_t kUnderWay = BOARD_STATUS_BUFFER_NOT_READY | BOARD_STATUS_BLOCK_IN_PROGRESS;  // chip held
const std::uint8_t kStopped = BOARD_STATUS_CHIP_ACCESSIBLE | BOARD_STATUS_BUFFER_NOT_READY;

std::vector<BlockExitCase> blockExits()
{
    std::vector<BlockExitCase> cases;
    for (bool write : {false, true}) {
        const std::string routine = write ? "\nWriteDatablock error " : "\nReadDatablock error ";
        auto named = [&](const char* base) { return write ? std::string("Write") + base : std::string("Read") + base; };
        static std::vector<std::string> names;
        names.reserve(32);
        auto add = [&](const char* base, std::vector<std::uint8_t> status, std::uint8_t then, std::uint8_t bas,
                       BOOLEAN result, std::vector<std::string> texts) {
            names.push_back(named(base));
            cases.push_back({names.back().c_str(), write, std::move(status), then, bas, result, std::move(texts)});
        };
        add("BufferNeverReady", {}, kUnderWay, 0, FALSE, {kBufferWait, routine + "1 "});
        // Coming in, the block under way was cut inside; going out, the block last written
        // went whole (the block count shows none outstanding) and the transfer stops early.
        add("BlockUnderWayWhenTheTargetLeft", std::vector<std::uint8_t>(20002, kUnderWay), kStopped, 0, write,
            write ? std::vector<std::string>{kBufferWait} : std::vector<std::string>{kBufferWait, routine + "1 "});
        add("EndOfDmaThenBufferNeverReady", {}, kStopped, BUS_AND_END_OF_DMA, FALSE, {kBufferWait, routine + "2 "});
        add("StoppedEarlyChipNeverBack", {kStopped}, BOARD_STATUS_BUFFER_NOT_READY, 0, FALSE,
            {kChipWait, routine + "3 "});
        add("ChipNeverBackAfterTheBlock", {0x00}, 0x00, 0, FALSE, {kChipWait, routine + "6 "});
    }
    static const std::string lastByte = "\nWriteDatablock error 7 ";
    cases.push_back({"WriteLastByteNeverSent",
                     true,
                     {0x00},
                     BOARD_STATUS_CHIP_ACCESSIBLE,
                     0,
                     FALSE,
                     {"\n Fail to wait Last_Byte_Send ! ! !", lastByte}});
    cases.push_back({"ReadOfTheWholeBlock", false, {0x00}, BOARD_STATUS_CHIP_ACCESSIBLE, 0, TRUE, {}});
    cases.push_back(
        {"ReadBlockUnderWayThenReady", false, {kUnderWay, 0x00}, BOARD_STATUS_CHIP_ACCESSIBLE, 0, TRUE, {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exits, BlockExitTest, ::testing::ValuesIn(blockExits()),
                         [](const ::testing::TestParamInfo<BlockExitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PhaseRoutineTest, BlockRoutineWithLessThanABlockSetsUpAndFailsAtOnce)
{
    window.set(BOARD_STATUS, 0xB8);
    window.echo(MODE);
    BOOLEAN result = TRUE;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            ext.CurrentDataLength = 100;
            result = ReadDatablock(&ext);
        },
        {0x08, 0, 0, 0, 1, 0});
    EXPECT_FALSE(result);
    EXPECT_EQ(window.sequence(),
              "R3980 R3882 W3883=01 S8000 R3887 R3980 W3980=78 W3A09=78 R3882 W3882=0A R3881 W3881=01 "
              "W3887=00 W3981=00");
    EXPECT_TRUE(messages().empty());
}

// A board that took a block to send before the target asked for it, and the target left the
// phase before it began that block: BLOCK_COUNT still counts it, and the block is given back
// to be sent again after the reconnection.
TEST_F(PhaseRoutineTest, BlockWrittenButNeverBegunIsGivenBackAtAnEarlyStop)
{
    window.setRecording(false);
    // The setup's two reads, block 1 ready, then the chip free with no block under way.
    script(BOARD_STATUS, {BOARD_STATUS_CHIP_ACCESSIBLE, BOARD_STATUS_CHIP_ACCESSIBLE, 0x00}, kStopped);
    window.script(BLOCK_COUNT, {2, 2});
    ULONG length = 0;
    PUCHAR pointer = nullptr;
    BOOLEAN result = FALSE;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            ext.CurrentDataPointer = buffer.data();
            ext.CurrentDataLength = 256;
            result = WriteDatablock(&ext);
            pointer = ext.CurrentDataPointer;
            length = ext.CurrentDataLength;
        },
        {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0});
    EXPECT_TRUE(result);
    EXPECT_EQ(pointer, buffer.data());
    EXPECT_EQ(length, 256u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(PhaseRoutineTest, BlockTransferStillArmedIsNotSetUpAgain)
{
    script(BOARD_STATUS, {BOARD_STATUS_CHIP_ACCESSIBLE, 0x00}, BOARD_STATUS_CHIP_ACCESSIBLE);
    window.set(MODE, MODE_BLOCK_TRANSFER);
    BOOLEAN result = FALSE;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            ext.CurrentDataPointer = buffer.data();
            ext.CurrentDataLength = 128;
            result = ReadDatablock(&ext);
        },
        {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_TRUE(result);
    EXPECT_TRUE(window.writes(BLOCK_COUNT).empty());
    EXPECT_EQ(window.sequence().substr(0, 18), "R3980 R3882 R3980 ");
}

struct RomlessCase {
    const char* name;
    std::uint8_t busStatus, switches, initiatorCommand, mode, boardStatus;
    bool accepted;
};

void PrintTo(const RomlessCase& c, std::ostream* os) { *os << c.name; }

class RomlessBoardTest : public FakeBoardTest, public ::testing::WithParamInterface<RomlessCase> {};

// Without a ROM, only the idle chip and board registers at 0xD8000 tell the board is there.
TEST_P(RomlessBoardTest, IsRecognisedOnlyWhenEveryRegisterReadsIdle)
{
    const RomlessCase& c = GetParam();
    window.set(11, 0xFF);
    window.set(BUS_STATUS, c.busStatus);
    window.set(SWITCHES, c.switches);
    window.set(INITIATOR_COMMAND, c.initiatorCommand);
    window.set(MODE, c.mode);
    window.set(BOARD_STATUS, c.boardStatus);
    BOOLEAN result = !c.accepted;
    UCHAR kind = 0;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        ext.BoardType = 0;
        result = CheckSignature(&ext, ext.RegisterBase, 0xD8000);
        kind = ext.BoardType;
    });
    EXPECT_EQ(result, c.accepted ? TRUE : FALSE);
    EXPECT_EQ(kind, c.accepted ? BOARD_TYPE_4 : 0);
}

INSTANTIATE_TEST_SUITE_P(Registers, RomlessBoardTest,
                         ::testing::Values(RomlessCase{"Idle", 0x00, 0xE0, 0x00, 0x00, 0x80, true},
                                           RomlessCase{"BusBusy", 0x40, 0xE0, 0x00, 0x00, 0x80, false},
                                           RomlessCase{"IdNotSeven", 0x00, 0xC0, 0x00, 0x00, 0x80, false},
                                           RomlessCase{"InitiatorCommandSet", 0x00, 0xE0, 0x01, 0x00, 0x80, false},
                                           RomlessCase{"ModeSet", 0x00, 0xE0, 0x00, 0x02, 0x80, false},
                                           RomlessCase{"ChipHeld", 0x00, 0xE0, 0x00, 0x00, 0x00, false}),
                         [](const ::testing::TestParamInfo<RomlessCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PhaseRoutineTest, EndBlockTransferLeavesNoPhaseExpectedAndDmaModeAlone)
{
    // The starting values have extra bits set to show which ones are cleared. Initiator command 13
    // loses bit 01 and becomes 12; mode 0B loses 0A and becomes 01, then gains DMA mode (02) and
    // ends as 03. The echo makes the second mode read return the 01 just written.
    window.set(INITIATOR_COMMAND, 0x13);
    window.set(MODE, 0x0B);
    window.echo(INITIATOR_COMMAND);
    window.echo(MODE);
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { EndBlockTransfer(ext.RegisterBase); });
    EXPECT_EQ(window.sequence(), "W3883=04 R3881 W3881=12 S1000 R3882 W3882=01 S2000 R3882 W3882=03");
}

// ---------------------------------------------------------------------------------------
// The armed wait

TEST_F(PhaseRoutineTest, RequestThatRoseWhileTheWaitWasArmedIsServedAtOnce)
{
    window.set(CURRENT_DATA, MESSAGE_NO_OPERATION);
    // The reads in order: no REQ before arming, REQ once armed, the phase to serve, REQ gone after
    // ACK, and no REQ as the wait is armed again; the steady value answers the last look. NO
    // OPERATION is used because it leaves the unit connected, so RunPhases must return to waiting.
    script(BUS_STATUS, {kBsy, BUS_PHASE_MESSAGE_IN, BUS_PHASE_MESSAGE_IN, kBsy, kBsy}, kBsy);
    connected([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { RunPhases(&ext); });
    // Phase 04 matches no phase in use, so in DMA mode any REQ is a mismatch and interrupts. The
    // second read of 3884 comes after the interrupt is enabled: without it, a REQ that rose in
    // between could go unserved.
    const std::string arm = "W3883=04 S8000 R3884 R3882 W3882=02 S8000 R3A09 W3980=10 W3A09=10 R3884";
    EXPECT_EQ(window.sequence(), arm + " R3884 W3883=07 S8000 R3887 R3880 W3881=10 R3884 W3881=00 " + arm);
}

// ---------------------------------------------------------------------------------------
// The bound on steps of one phase

struct LongMessageCase {
    const char* name;
    std::uint8_t lengthByte;
    std::size_t bytesTaken;  // message bytes the target gets ACKed, 0x01 included
    bool stuckAfterThem;  // the next byte's REQ is never withdrawn
};

void PrintTo(const LongMessageCase& c, std::ostream* os) { *os << c.name; }

class LongExtendedMessageTest : public PhaseRoutineTest, public ::testing::WithParamInterface<LongMessageCase> {};

// A target that finishes its extended message before it answers ATN shows MESSAGE IN for
// every byte of it; each byte is taken and dropped, so none of them counts towards the bound
// that ends a phase served without end. A handshake that fails still does.
TEST_P(LongExtendedMessageTest, BytesTakenAndDroppedDoNotTripThePhaseBound)
{
    const LongMessageCase& c = GetParam();
    // 0x01, the length byte, then bytes that would complete the request if taken as messages.
    window.script(CURRENT_DATA, {MESSAGE_EXTENDED, c.lengthByte});
    window.set(CURRENT_DATA, MESSAGE_COMMAND_COMPLETE);
    std::vector<std::uint8_t> bus = byteTaken(BUS_PHASE_MESSAGE_IN, c.bytesTaken);
    if (c.stuckAfterThem) {
        window.setRecording(false);
        script(BUS_STATUS, bus, BUS_PHASE_MESSAGE_IN);
    } else {
        // The target answers ATN: one MESSAGE OUT byte, then no REQ.
        bus.insert(bus.end(), {BUS_PHASE_MESSAGE_OUT, BUS_PHASE_MESSAGE_OUT, kBsy});
        script(BUS_STATUS, bus, kBsy);
    }
    UCHAR srbStatus = 0;
    connected(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            RunPhases(&ext);
            srbStatus = srb->SrbStatus;
        },
        {0x12, 0, 0, 0, 36, 0}, c.stuckAfterThem);
    if (c.stuckAfterThem) {
        ASSERT_EQ(harness.port().errorLog().size(), 1u);
        EXPECT_EQ(harness.port().errorLog()[0].uniqueId, UNIQUE_ID_NO_VALID_PHASE);
        EXPECT_EQ(srbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
        // The stuck byte is tried once per step, up to the bound.
        EXPECT_EQ(window.reads(CURRENT_DATA), c.bytesTaken + PHASE_REPEATS_MAXIMUM);
    } else {
        EXPECT_TRUE(harness.port().errorLog().empty());
        EXPECT_EQ(srbStatus, SRB_STATUS_PENDING);
        EXPECT_EQ(window.reads(CURRENT_DATA), c.bytesTaken);
        EXPECT_EQ(window.writes(OUTPUT_DATA), std::vector<std::uint8_t>{MESSAGE_REJECT});
        const std::vector<std::uint8_t> icr = window.writes(INITIATOR_COMMAND);
        EXPECT_EQ(std::count(icr.begin(), icr.end(), INITIATOR_ASSERT_RST), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, LongExtendedMessageTest,
                         ::testing::Values(LongMessageCase{"LengthOneHundred", 100, 2 + 100, false},
                                           LongMessageCase{"LengthZeroMeaning256", 0, 2 + 256, false},
                                           LongMessageCase{"HandshakeStuckInsideTheMessage", 100, 2 + 40, true}),
                         [](const ::testing::TestParamInfo<LongMessageCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// The interrupt routine

TEST_F(PhaseRoutineTest, InterruptWithoutReselectionRunsThePhasesOnAReqOrReArms)
{
    // The first call takes both scripted reads: no reselection, then a REQ, which sends it into
    // the phases. From there on the bus is free, which is what the second call finds throughout.
    script(BUS_STATUS, {kFree, BUS_REQ}, kFree);
    BOOLEAN withReq = FALSE, withoutReq = FALSE;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        withReq = V520XInterrupt(&ext);
        // Only the second call's accesses are compared. It looks for a reselection, clears the
        // interrupt, looks for REQ, and then arms the board again.
        window.clear();
        withoutReq = V520XInterrupt(&ext);
    });
    EXPECT_TRUE(withReq);
    EXPECT_TRUE(withoutReq);
    EXPECT_EQ(window.sequence(), "R3884 R3885 R3887 R3980 R3884 R3882 W3882=02 W3884=80 R3A09 W3980=10 W3A09=10");
}

// Target 3's units get no extension from the port driver.
enum class Reselector : std::uint8_t {
    Disconnected,
    OtherTarget,
    OtherTargetWithARequest,
    OnlyTheAdapter,
    Unreachable
};

struct ReselectionCase {
    const char* name;
    Reselector who;
    std::vector<std::uint8_t> busStatus;  // from the interrupt routine's first read
    // The steady value after the script. kConnected means SEL was released and the target now
    // holds the bus, which is the state where a refusal needs a reset.
    std::uint8_t then;
    bool accepted, busReset;
};

void PrintTo(const ReselectionCase& c, std::ostream* os) { *os << c.name; }

sim::port::PortSettings refusingTarget3()
{
    sim::port::PortSettings settings;
    // The address is path, target and logical unit, so the port driver hands out no extension for
    // target 3.
    settings.refusedLogicalUnits = {sim::port::LogicalUnitAddress{0, 3, 0}};
    return settings;
}

class ReselectionTest : public PhaseRoutineTest, public ::testing::WithParamInterface<ReselectionCase> {
protected:
    ReselectionTest() : PhaseRoutineTest(refusingTarget3()) {}
};

// Target 1's request (the harness's own) has disconnected.
TEST_P(ReselectionTest, OnlyTheDisconnectedRequestIsResumedAndATargetLeftHoldingTheBusIsReset)
{
    const ReselectionCase& c = GetParam();
    const std::uint8_t ids = c.who == Reselector::Disconnected     ? 0x82
                             : c.who == Reselector::OnlyTheAdapter ? 0x80
                             : c.who == Reselector::Unreachable    ? 0x88
                                                                   : 0x84;
    window.set(CURRENT_DATA, ids);
    script(BUS_STATUS, c.busStatus, c.then);
    BOOLEAN result = FALSE;
    V520XDeviceExtension after{};
    V520XLuExtension* disconnected = nullptr;
    harness.run(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            disconnected = static_cast<V520XLuExtension*>(ScsiPortGetLogicalUnit(&ext, 0, 1, 0));
            disconnected->Srb = srb;
            disconnected->State = LU_DISCONNECTED;
            disconnected->SavedDataPointer = buffer.data() + 64;
            disconnected->SavedDataLength = 64;
            ext.DisconnectedLu = disconnected;
            if (c.who == Reselector::OtherTargetWithARequest) {
                static_cast<V520XLuExtension*>(ScsiPortGetLogicalUnit(&ext, 0, 2, 0))->Srb = srb;
            }
            result = V520XInterrupt(&ext);
            after = ext;
        },
        c.busReset);
    // Claimed whether taken or refused: a refusal has reported its log entry (and, with a
    // reset, the complete-all and the notifications) from this interrupt.
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(harness.port().errorLog().size(), c.accepted ? 0u : 1u);
    if (!c.accepted) {
        EXPECT_EQ(harness.port().errorLog()[0].uniqueId, UNIQUE_ID_INVALID_RESELECTION);
        EXPECT_FALSE(harness.port().errorLog()[0].hasSrb);
        // Then the board is re-armed: interrupt cleared, DMA MODE, board interrupt, reselection.
        EXPECT_EQ(window.sequence(window.accesses().size() - 8),
                  "R3887 R3980 R3882 W3882=02 R3A09 W3980=10 W3A09=10 W3884=80");
    }
    const std::vector<std::uint8_t> icr = window.writes(INITIATOR_COMMAND);
    EXPECT_EQ(std::count(icr.begin(), icr.end(), INITIATOR_ASSERT_RST), c.busReset ? 1 : 0);
    EXPECT_EQ(harness.port().resetsDetected(0), c.busReset ? 1u : 0u);
    if (c.busReset) {
        ASSERT_TRUE(harness.port().completed(0));
        EXPECT_EQ(harness.port().completion(0).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_EQ(after.DisconnectedLu, nullptr);
    }
    if (c.accepted) {
        // The ids are read, BSY answers them and is held for the settle before SEL is looked at.
        EXPECT_NE(window.sequence().find("R3880 W3881=08 S8000 R3884 W3881=00"), std::string::npos)
            << window.sequence();
        EXPECT_EQ(after.ActiveLu, disconnected);
        EXPECT_EQ(after.DisconnectedLu, nullptr);
        EXPECT_EQ(after.CurrentDataPointer, buffer.data() + 64);
        EXPECT_EQ(after.CurrentDataLength, 64u);
        EXPECT_EQ(disconnected->State, PHASE_NONE);
        EXPECT_EQ(window.writes(MODE).front(), MODE_DMA_MODE);
    }
    EXPECT_TRUE(harness.port().violations().empty());
}

constexpr std::uint8_t kReselecting = BUS_RESELECTION;
constexpr std::uint8_t kConnected = BUS_BSY | BUS_IO;  // SEL gone, the target holds BSY

INSTANTIATE_TEST_SUITE_P(
    Reselections, ReselectionTest,
    ::testing::Values(
        ReselectionCase{
            "TheDisconnectedRequest", Reselector::Disconnected, {kReselecting, kReselecting}, kConnected, true, false},
        ReselectionCase{
            "LinesGoneAtTheSecondLook", Reselector::Disconnected, {kReselecting, kFree}, kFree, false, false},
        ReselectionCase{"SelNeverReleased", Reselector::Disconnected, {kReselecting}, kReselecting, false, false},
        ReselectionCase{
            "OnlyTheAdaptersId", Reselector::OnlyTheAdapter, {kReselecting, kReselecting}, kConnected, false, true},
        ReselectionCase{
            "NoLogicalUnitExtension", Reselector::Unreachable, {kReselecting, kReselecting}, kConnected, false, true},
        ReselectionCase{
            "UnitWithoutARequest", Reselector::OtherTarget, {kReselecting, kReselecting}, kConnected, false, true},
        ReselectionCase{"UnitWithAnotherRequest",
                        Reselector::OtherTargetWithARequest,
                        {kReselecting, kReselecting},
                        kConnected,
                        false,
                        true}),
    [](const ::testing::TestParamInfo<ReselectionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v520xtest
