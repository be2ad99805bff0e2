// The bus protocol end to end: the choice of selection, status and message handling, and
// every failure the driver reports, with its error-log entry.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

using sim::boards::V520xBoardConfig;
using namespace vok520x;

namespace v520xtest {
namespace {

// Puts the driver on a simulated bus, makes a target answer or misbehave in a set way, and checks
// what comes back through the port driver. A test calls boot for the board, adds its disks, calls
// load, and then sends requests through the rig one at a time. Results are read from the
// completion, the port driver's error log, the target's own counters and the driver's extensions.
// The parameterised suites derive from the same fixture, so their tables hold just the fault or
// status and the expected outcome.
class ProtocolTest : public ::testing::Test {
protected:
    Rig rig;

    void boot() { rig.addBoard(V520xBoardConfig{}); }
    void load()
    {
        rig.load();
        ASSERT_EQ(rig.port().adapterCount(), 1u);
    }
    const V520XDeviceExtension& extension()
    {
        return *static_cast<const V520XDeviceExtension*>(rig.port().deviceExtension(0));
    }
    const V520XLuExtension* lu(UCHAR target, UCHAR lun = 0)
    {
        return static_cast<const V520XLuExtension*>(rig.port().logicalUnitExtension(0, 0, target, lun));
    }
    // MESSAGE OUT bytes the target took during `request`.
    Bytes messagesOutDuring(sim::scsi::ScsiTargetDevice& target, sim::port::ClientRequest request,
                            UCHAR* status = nullptr)
    {
        // The target's message log keeps growing, so its length beforehand marks where this
        // request's bytes start. Without it the IDENTIFY of an earlier request would be counted
        // again.
        const std::size_t before = target.stats().messagesOut.size();
        const UCHAR s = rig.execute(std::move(request)).srbStatus;
        if (status != nullptr) *status = s;
        const auto& all = target.stats().messagesOut;
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
};

TEST_F(ProtocolTest, OnlyAKnownNonTapeUnitWithoutDisableDisconnectGetsAtnAndIdentify)
{
    boot();
    auto& target = rig.addDisk(1);
    rig.addDiskUnit(target, 3);
    load();
    EXPECT_TRUE(messagesOutDuring(target, noData(cdb::testUnitReady(), 1)).empty()) << "type not known yet";
    rig.inquire(1);
    // 0xC0 is IDENTIFY (0x80) with the disconnect privilege (0x40) for LUN 0; the INQUIRY just
    // before gave the driver the device type.
    EXPECT_EQ(messagesOutDuring(target, noData(cdb::testUnitReady(), 1)), Bytes{0xC0});
    auto disableDisconnect = noData(cdb::testUnitReady(), 1);
    disableDisconnect.srbFlags = SRB_FLAGS_DISABLE_DISCONNECT;
    EXPECT_TRUE(messagesOutDuring(target, disableDisconnect).empty());
    auto withDirection = dataIn(cdb::inquiry(36), 36, 1);
    // The assignment replaces whatever flags dataIn set, so the direction bit is given again: 0x04
    // | 0x40 = 0x44. With both bits present the IDENTIFY is expected after all.
    withDirection.srbFlags = SRB_FLAGS_DISABLE_DISCONNECT | SRB_FLAGS_DATA_IN;
    EXPECT_EQ(messagesOutDuring(target, withDirection), Bytes{0xC0}) << "0x44 is not 0x04 alone";
    rig.inquire(1, 3);
    // 0x80 | 0x40 | 3 = 0xC3, the low three bits carrying the LUN.
    EXPECT_EQ(messagesOutDuring(target, noData(cdb::testUnitReady(), 1, 3)), Bytes{0xC3});
}

struct StatusCase {
    std::uint8_t status;
    UCHAR srbStatus;
};

class StatusByteTest : public ProtocolTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusByteTest, StatusByteDecidesTheOutcome)
{
    boot();
    sim::scsi::TargetFaults faults;
    faults.statusOverride = GetParam().status;
    rig.addDisk(0, 0, 0, {}, faults);
    load();
    const sim::port::Completion c = rig.execute(noData(cdb::testUnitReady()));
    EXPECT_EQ(c.srbStatus, GetParam().srbStatus);
    // The raw byte is passed up unchanged even where the SRB status says success, as for 0x04 or
    // 0x14.
    EXPECT_EQ(c.scsiStatus, GetParam().status);
    EXPECT_TRUE(rig.port().errorLog().empty());
}

// The rows follow two bits: 0x08 set gives BUSY (0x08, 0x18, 0x28), otherwise 0x02 set gives ERROR
// (0x02, 0x22), and the rest succeed. Intermediate and condition-met codes such as 0x10 and 0x04
// are therefore no failures.
INSTANTIATE_TEST_SUITE_P(Bytes, StatusByteTest,
                         ::testing::Values(StatusCase{0x00, SRB_STATUS_SUCCESS}, StatusCase{0x02, SRB_STATUS_ERROR},
                                           StatusCase{0x04, SRB_STATUS_SUCCESS}, StatusCase{0x08, SRB_STATUS_BUSY},
                                           StatusCase{0x10, SRB_STATUS_SUCCESS}, StatusCase{0x14, SRB_STATUS_SUCCESS},
                                           StatusCase{0x18, SRB_STATUS_BUSY}, StatusCase{0x22, SRB_STATUS_ERROR},
                                           StatusCase{0x28, SRB_STATUS_BUSY}));

TEST_F(ProtocolTest, CheckConditionAndBusyFromTheDiskComeBackWithoutSenseBeingFetched)
{
    boot();
    sim::scsi::DeviceFaults deviceFaults;
    // One command of each kind is faulted. The busy answer comes first, the check condition
    // second, and the third command finds both counts used up.
    deviceFaults.checkCommands = 1;
    deviceFaults.busyCommands = 1;
    auto& target = rig.addDisk(0, 0, 0, {}, {}, deviceFaults);
    load();
    const sim::port::Completion busy = rig.execute(noData(cdb::testUnitReady()));
    EXPECT_EQ(busy.srbStatus, SRB_STATUS_BUSY);
    EXPECT_EQ(busy.scsiStatus, 0x08);
    const sim::port::Completion check = rig.execute(noData(cdb::testUnitReady()));
    EXPECT_EQ(check.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(check.scsiStatus, 0x02);
    // Two TEST UNIT READY commands have been sent so far; a sense request issued by the driver
    // would make this 3.
    EXPECT_EQ(target.stats().commands, 2u) << "no REQUEST SENSE of the driver's own";
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady())).srbStatus, SRB_STATUS_SUCCESS);
}

TEST_F(ProtocolTest, SelectionTimeoutCompletesAndForgetsTheRequest)
{
    boot();
    sim::scsi::TargetFaults faults;
    // Target 2 is on the bus but does not answer selection, while nothing was added at 5 and 7, so
    // both a deaf and an absent target are covered.
    faults.ignoreSelection = true;
    rig.addDisk(2, 0, 0, {}, faults);
    rig.addDisk(0);
    load();
    for (UCHAR id : {UCHAR{2}, UCHAR{5}, UCHAR{7}}) {
        SCOPED_TRACE("target " + std::to_string(id));
        EXPECT_EQ(rig.execute(noData(cdb::testUnitReady(), id)).srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
        // A leftover active unit or SRB would mean that the adapter still counts the finished
        // request as running.
        EXPECT_EQ(extension().ActiveLu, nullptr);
        ASSERT_NE(lu(id), nullptr);
        EXPECT_EQ(lu(id)->Srb, nullptr);
    }
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady(), 0)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port().errorLog().empty());
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

struct FailureCase {
    const char* name;
    std::function<void(sim::scsi::TargetFaults&)> fault;
    std::function<sim::port::ClientRequest()> request;
    UCHAR srbStatus;
    ULONG errorCode;
    ULONG uniqueId;
    bool busReset;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public ProtocolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, IsReportedWithItsErrorLogEntryAndTheAdapterCarriesOn)
{
    const FailureCase& c = GetParam();
    boot();
    sim::scsi::TargetFaults faults;
    // Calling an empty std::function throws, so the cases without a fault skip this and leave the
    // target's defaults.
    if (c.fault) c.fault(faults);
    auto& target = rig.addDisk(3, 0, 0, {}, faults);
    load();
    const sim::port::Completion failed = rig.execute(c.request());
    EXPECT_EQ(failed.srbStatus, c.srbStatus);
    ASSERT_EQ(rig.port().errorLog().size(), 1u);
    const sim::port::ErrorLogEntry& entry = rig.port().errorLog()[0];
    EXPECT_EQ(entry.errorCode, c.errorCode);
    EXPECT_EQ(entry.uniqueId, c.uniqueId);
    EXPECT_TRUE(entry.hasSrb);
    EXPECT_EQ(entry.targetId, 3);
    EXPECT_EQ(target.stats().busResets, c.busReset ? 1u : 0u);
    EXPECT_EQ(extension().ActiveLu, nullptr);
    EXPECT_EQ(lu(3)->Srb, nullptr);
    // The adapter takes the next request.
    target.setFaults({});
    // The result is ignored because the first command after a bus reset can come back with the
    // unit attention; the one after it has to succeed.
    rig.execute(noData(cdb::testUnitReady(), 3));
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady(), 3)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

// The unique ID tells the failures apart: 4 for data in, 5 for data out, 6 for a reserved phase, 7
// for the last row, which alone expects no bus reset. The first three rows need no fault: 500
// bytes are three 128-byte blocks plus 116 bytes, and an INQUIRY for 36 bytes meets an 8-byte
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"BlockReadIntoABufferOfPartBlocks",
                    {},
                    [] { return dataIn(cdb::read10(0, 1), 500, 3); },
                    SRB_STATUS_PHASE_SEQUENCE_FAILURE,
                    SP_PROTOCOL_ERROR,
                    4,
                    true},
        FailureCase{"ByteReadAskingForMoreThanTheBuffer",
                    {},
                    [] { return dataIn(cdb::inquiry(36), 8, 3); },
                    SRB_STATUS_PHASE_SEQUENCE_FAILURE,
                    SP_PROTOCOL_ERROR,
                    4,
                    true},
        FailureCase{"BlockWriteFromABufferOfPartBlocks",
                    {},
                    [] { return dataOut(cdb::write10(0, 1), pattern(500, 1), 3); },
                    SRB_STATUS_PHASE_SEQUENCE_FAILURE,
                    SP_PROTOCOL_ERROR,
                    5,
                    true},
        FailureCase{"ReservedPhaseMsgAlone",
                    [](sim::scsi::TargetFaults& f) {
                        // MSG without C/D is a reserved phase in SCSI whether I/O is on or off.
                        // This row leaves I/O off and strikes at the command stage; the next one
                        // turns it on at the status stage.
                        f.reservedPhase = sim::scsi::ReservedPhaseFault{{sim::scsi::FaultStage::Command, 0}, false};
                    },
                    [] { return noData(cdb::testUnitReady(), 3); }, SRB_STATUS_PHASE_SEQUENCE_FAILURE,
                    SP_PROTOCOL_ERROR, 6, true},
        FailureCase{"ReservedPhaseMsgAndIo",
                    [](sim::scsi::TargetFaults& f) {
                        f.reservedPhase = sim::scsi::ReservedPhaseFault{{sim::scsi::FaultStage::Status, 0}, true};
                    },
                    [] { return noData(cdb::testUnitReady(), 3); }, SRB_STATUS_PHASE_SEQUENCE_FAILURE,
                    SP_PROTOCOL_ERROR, 6, true},
        FailureCase{"CommandCompleteWithoutStatus", [](sim::scsi::TargetFaults& f) { f.noCommandComplete = true; },
                    [] { return noData(cdb::testUnitReady(), 3); }, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR, 7,
                    false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, TransferOfPartBlocksMovesItsWholeBlocksBeforeItFails)
{
    boot();
    rig.addDisk(0);
    load();
    // 79 blocks of the disk into a 40,000-byte buffer: 256 blocks of 128 bytes, then 56, then
    // 64 bytes the block path cannot move.
    const sim::port::Completion c = rig.execute(dataIn(cdb::read10(10, 79), 40000));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
    const Bytes image = rig.diskBytes(0, 10, 79);
    // 256 + 56 = 312 whole blocks of 128 bytes make 39,936 bytes, and these must match the disk
    // although the request failed.
    EXPECT_EQ(Bytes(c.data.begin(), c.data.begin() + 39936), Bytes(image.begin(), image.begin() + 39936));
    // The remaining 64 bytes of the 40,000 stay zero, so no piece of the part block reached the
    // buffer.
    EXPECT_EQ(Bytes(c.data.begin() + 39936, c.data.end()), Bytes(64, 0));
}

TEST_F(ProtocolTest, ReselectionNamingAnotherTargetIsRefusedAndLoggedOnce)
{
    boot();
    sim::scsi::TargetOptions options;
    // The 4,096-byte read below is longer than this, so the target disconnects midway and has to
    // reselect.
    options.disconnectEveryBytes = 2048;
    auto& target = rig.addDisk(1, 0, 0, options);
    load();
    // Needed for the disconnect: without a known device type the driver sends no IDENTIFY and so
    // grants no disconnect privilege.
    rig.inquire(1);
    target.faults().reselectIdXor = 0x40;  // an extra id 6 beside its own
    const sim::port::Completion c = rig.execute(dataIn(cdb::read10(0, 8), 4096, 1));
    // The target holds BSY for a nexus the driver cannot give: the driver resets the bus at
    // once instead of leaving it held until the port driver's time-out.
    EXPECT_EQ(c.srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_LT(c.time, 100 * sim::kMillisecond);
    EXPECT_EQ(rig.port().resetsDetected(0), 1u);
    EXPECT_TRUE(rig.port().timeouts().empty());
    target.faults().reselectIdXor = 0;
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady(), 1)).srbStatus, SRB_STATUS_ERROR) << "the reset's unit attention";
    EXPECT_EQ(rig.execute(dataIn(cdb::read10(0, 8), 4096, 1)).data, rig.diskBytes(1, 0, 8));
    ASSERT_EQ(rig.port().errorLog().size(), 1u);
    const sim::port::ErrorLogEntry& entry = rig.port().errorLog()[0];
    EXPECT_EQ(entry.errorCode, static_cast<ULONG>(SP_INVALID_RESELECTION));
    EXPECT_EQ(entry.uniqueId, 3u);
    // The entry carries no SRB and a zero address, since the reselection could not be matched to a
    // request. The sum below is zero just when all three unsigned parts are.
    EXPECT_FALSE(entry.hasSrb);
    EXPECT_EQ(entry.pathId + entry.targetId + entry.lun, 0);
}

struct ExtendedCase {
    const char* name;
    bool completeBeforeAtn;
    bool rejectSent;
};

void PrintTo(const ExtendedCase& c, std::ostream* os) { *os << c.name; }

class ExtendedMessageTest : public ProtocolTest, public ::testing::WithParamInterface<ExtendedCase> {};

TEST_P(ExtendedMessageTest, ItsBytesNeverActAsMessagesAndTheRequestGoesOn)
{
    boot();
    sim::scsi::TargetOptions options;
    options.completeMessageBeforeAtn = GetParam().completeBeforeAtn;
    auto& target = rig.addDisk(0, 0, 0, options);
    load();
    rig.inquire(0);
    // Period 0 and offset 4 would read as COMMAND COMPLETE and DISCONNECT.
    sim::scsi::TargetFaults faults;
    faults.extendedMessage = sim::scsi::ExtendedMessageFault{sim::scsi::ExtendedMessagePoint::BeforeData, 0, 4};
    target.setFaults(faults);
    const std::size_t before = target.stats().messagesOut.size();
    const sim::port::Completion c = rig.execute(dataIn(cdb::read10(20, 8), 4096));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(c.data, rig.diskBytes(0, 20, 8));
    const Bytes out(target.stats().messagesOut.begin() + static_cast<std::ptrdiff_t>(before),
                    target.stats().messagesOut.end());
    // 0x07 is MESSAGE REJECT. It is counted, not compared with the whole log, because the IDENTIFY
    // of the read is in there too. A target that finishes the message before looking at ATN gets
    // no reject.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x07), GetParam().rejectSent ? 1 : 0);
    EXPECT_TRUE(rig.port().errorLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, ExtendedMessageTest,
                         ::testing::Values(ExtendedCase{"AnsweringAtnAtOnce", false, true},
                                           ExtendedCase{"FinishingTheMessageFirst", true, false}),
                         [](const ::testing::TestParamInfo<ExtendedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProtocolTest, TargetDroppingOffTheBusIsLeftToThePortDriversTimeOut)
{
    boot();
    sim::scsi::TargetFaults faults;
    faults.dropOffBus = sim::scsi::FaultPoint{sim::scsi::FaultStage::Data, 1024};
    auto& target = rig.addDisk(0, 0, 0, {}, faults);
    load();
    rig.inquire(0);
    const sim::port::Completion c = rig.execute(dataIn(cdb::read10(0, 8), 4096));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_BUS_RESET);
    // The driver raises no reset of its own here, so the completion waits for the port driver's
    // time-out.
    EXPECT_GE(c.time, 10 * sim::kSecond);
    target.setFaults({});
    rig.execute(noData(cdb::testUnitReady()));
    EXPECT_EQ(rig.execute(dataIn(cdb::read10(0, 8), 4096)).data, rig.diskBytes(0, 0, 8));
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

}  // namespace
}  // namespace v520xtest
