// The shared bus-master SCSI engine on its own: selection, data through scatter/gather lists
// in physical memory, the one SCSI bus, over- and underruns, aborts and resets.
#include "sim/boards/busmaster/scsi_command_engine.h"
#include "sim/machine/machine.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "tests/support/requests.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <optional>

namespace boards_test {
namespace {

constexpr std::uint32_t kBlock = testsupport::kDiskBlock;
using testsupport::pattern;
using testsupport::read10;
using testsupport::TempDir;

using sim::boards::CommandOutcome;
using sim::boards::CommandRequest;
using sim::boards::ScsiCommandEngine;
using sim::boards::SgEntry;
using sim::boards::TransferDirection;

class CommandEngine : public ::testing::Test {
protected:
    // Targets 0 and 1 each get a 1024-block disk at LUN 0. Tests rely on the gaps: target 4 does
    // not exist, LUN 3 is missing on a present target, and block 5000 lies beyond the capacity.
    CommandEngine() : engine(machine, "engine", 7)
    {
        for (std::uint8_t target = 0; target < 2; ++target) {
            disks.push_back(std::make_unique<sim::scsi::DirectAccessDisk>(
                dir.path() / ("disk" + std::to_string(target) + ".img"), 1024));
            engine.attach(target, 0, *disks.back());
        }
    }

    struct Run {
        // Stays empty until the completion callback runs, which is how a test tells a dropped
        // command from one that ended with an error.
        std::optional<CommandOutcome> outcome;
        sim::SimTime doneAt = 0;
    };

    // Starts a command; its outcome lands in the returned record.
    std::shared_ptr<Run> start(CommandRequest request)
    {
        // The callback holds its own reference to the record, so a late completion still has a
        // valid place to write even if the test has let go of its copy.
        auto run = std::make_shared<Run>();
        engine.start(std::move(request), [this, run](ScsiCommandEngine::Tag, const CommandOutcome& outcome) {
            run->outcome = outcome;
            run->doneAt = machine.clock().now();
        });
        return run;
    }

    // Runs events until none are left, so every completion that will ever come has come by the
    // time it returns. The clock stays at the time it reached, so later measurements need a fresh
    // starting time.
    void settle()
    {
        while (machine.clock().runNextEvent()) {}
    }

    // A buffer of `bytes` in physical memory and its scatter/gather list.
    std::vector<SgEntry> buffer(std::uint32_t bytes, sim::Placement placement, std::uint8_t** host)
    {
        *host = machine.physical().allocate(bytes, placement, 0x100);
        std::vector<SgEntry> sdl;
        std::uint32_t at = 0;
        // Each pass takes the longest physically contiguous piece from the current offset and
        // makes it one entry. Contiguous placement therefore gives a single entry, scattered
        // placement several, and the lengths add up to the requested bytes.
        while (at < bytes) {
            const std::uint32_t run = machine.physical().contiguousRun(*host + at, bytes - at);
            sdl.push_back({run, *machine.physical().physicalOf(*host + at)});
            at += run;
        }
        return sdl;
    }

    // Builds a READ(10) whose length comes from the block count alone, independent of the list, so
    // tests can make the two disagree. Only the low 16 bits of lba reach the CDB: 5000 (0x1388)
    // becomes bytes 0x13 and 0x88, and a block number above 65535 would be cut.
    static CommandRequest read10(std::uint8_t target, std::uint32_t lba, std::uint16_t blocks, std::vector<SgEntry> sdl)
    {
        CommandRequest r;
        r.target = target;
        r.cdb = {0x28,
                 0,
                 0,
                 0,
                 static_cast<std::uint8_t>(lba >> 8),
                 static_cast<std::uint8_t>(lba),
                 0,
                 static_cast<std::uint8_t>(blocks >> 8),
                 static_cast<std::uint8_t>(blocks),
                 0};
        r.direction = TransferDirection::In;
        r.sdl = std::move(sdl);
        return r;
    }

    // Declaration order matters. The engine is built from the machine and holds disks attached by
    // reference, so it comes last and is destroyed first; the directory comes first and outlives
    // the disks whose image files lie in it.
    TempDir dir;
    sim::Machine machine;
    std::vector<std::unique_ptr<sim::scsi::DirectAccessDisk>> disks;
    ScsiCommandEngine engine;
};

TEST_F(CommandEngine, DataMovesThroughTheScatterGatherListBothWays)
{
    std::uint8_t* out = nullptr;
    auto outList = buffer(16 * kBlock, sim::Placement::Scattered, &out);
    // With a single entry the test would pass without ever crossing from one list entry to the
    // next.
    ASSERT_EQ(outList.size(), 3u);
    const auto data = pattern(16 * kBlock, 9);
    std::copy(data.begin(), data.end(), out);
    CommandRequest write = read10(1, 20, 16, outList);
    // WRITE(10) has the same CDB layout as READ(10), so changing the opcode is enough there. The
    // direction has to change with it, because the engine rejects a host direction that differs
    // from the target's.
    write.cdb[0] = 0x2A;
    write.direction = TransferDirection::Out;
    auto w = start(write);
    settle();
    ASSERT_TRUE(w->outcome);
    EXPECT_EQ(w->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
    EXPECT_EQ(w->outcome->targetStatus, 0);
    EXPECT_EQ(w->outcome->bytesMoved, 16 * kBlock);

    std::uint8_t* in = nullptr;
    // Reads into a newly allocated buffer, so the final comparison can only succeed if the data
    // went to the disk and came back.
    auto r = start(read10(1, 20, 16, buffer(16 * kBlock, sim::Placement::Scattered, &in)));
    settle();
    ASSERT_TRUE(r->outcome);
    EXPECT_EQ(r->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + 16 * kBlock), data);
}

TEST_F(CommandEngine, AnAbsentTargetTimesOutItsSelection)
{
    CommandRequest r;
    r.target = 4;
    r.cdb = {0x00, 0, 0, 0, 0, 0};
    const sim::SimTime begin = machine.clock().now();
    auto run = start(r);
    settle();
    ASSERT_TRUE(run->outcome);
    EXPECT_EQ(run->outcome->hostStatus, sim::boards::HOST_STATUS_SELECTION_TIMEOUT);
    EXPECT_GE(run->doneAt - begin, ScsiCommandEngine::kSelectionTimeout);
}

// A missing unit at a present target answers as the signal-level target does: the one
// SCSI-2 answer, REQUEST SENSE with allocation length 0 giving 4 bytes included.
TEST_F(CommandEngine, AMissingLunAtAPresentTargetAnswersLikeATarget)
{
    struct Row {
        std::vector<std::uint8_t> cdb;
        std::uint32_t bytesMoved;
        std::uint8_t targetStatus;
        std::size_t at;  // a byte of the data that names the answer
        std::uint8_t expected;
    };
    // In each CDB byte 4 is the allocation length, and the list always has 36 bytes, so bytesMoved
    // shows what the target chose to send. The first expected byte is 3 << 5 | 0x1F = 0x7F.
    const Row rows[] = {
        {{0x12, 0, 0, 0, 36, 0}, 36, 0x00, 0, 0x7F},  // INQUIRY: qualifier 3, type 1Fh
        {{0x12, 0, 0, 0, 36, 0}, 36, 0x00, 8, ' '},  // with blank identification fields
        {{0x03, 0, 0, 0, 0, 0}, 4, 0x00, 2, 0x05},  // REQUEST SENSE, 0 means 4: ILLEGAL REQUEST
        {{0x03, 0, 0, 0, 18, 0}, 18, 0x00, 12, 0x25},  // LOGICAL UNIT NOT SUPPORTED
        {{0x00, 0, 0, 0, 0, 0}, 0, 0x02, 0, 0x00},  // anything else: CHECK CONDITION
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "opcode " << int{row.cdb[0]} << " allocation " << int{row.cdb[4]});
        std::uint8_t* host = nullptr;
        CommandRequest r;
        r.target = 0;
        r.lun = 3;
        r.cdb = row.cdb;
        r.direction = TransferDirection::In;
        r.sdl = buffer(36, sim::Placement::Contiguous, &host);
        auto run = start(r);
        settle();
        ASSERT_TRUE(run->outcome);
        EXPECT_EQ(run->outcome->bytesMoved, row.bytesMoved);
        EXPECT_EQ(run->outcome->targetStatus, row.targetStatus);
        EXPECT_EQ(host[row.at], row.expected);
    }
}

TEST_F(CommandEngine, OverrunDropsTheExcessAndUnderrunReportsTheResidual)
{
    // Overrun: the target sends 4 blocks into a 3-block list; the byte behind it stays.
    std::uint8_t* small = nullptr;
    // The buffer is one byte longer than the list will admit. Contiguous placement makes list[0]
    // the whole list, so shortening it to 3 blocks leaves the last byte as a guard that must keep
    // its 0xA5.
    auto list = buffer(3 * kBlock + 1, sim::Placement::Contiguous, &small);
    list[0].length = 3 * kBlock;
    small[3 * kBlock] = 0xA5;
    auto over = start(read10(0, 0, 4, list));
    // Underrun: 2 blocks into a 5-block list.
    std::uint8_t* large = nullptr;
    auto under = start(read10(1, 0, 2, buffer(5 * kBlock, sim::Placement::Contiguous, &large)));
    settle();
    ASSERT_TRUE(over->outcome && under->outcome);
    EXPECT_EQ(over->outcome->hostStatus, sim::boards::HOST_STATUS_DATA_OVERRUN);
    EXPECT_TRUE(over->outcome->overrun);
    EXPECT_EQ(over->outcome->residual, kBlock);
    EXPECT_EQ(over->outcome->bytesMoved, 3 * kBlock);
    EXPECT_EQ(small[3 * kBlock], 0xA5);
    // Both mismatches carry the same host status; the overrun flag tells them apart. The residual
    // is the difference either way: 4 - 3 = 1 block too many above, 5 - 2 = 3 blocks unfilled
    // here.
    EXPECT_EQ(under->outcome->hostStatus, sim::boards::HOST_STATUS_DATA_OVERRUN);
    EXPECT_FALSE(under->outcome->overrun);
    EXPECT_EQ(under->outcome->residual, 3 * kBlock);
}

TEST_F(CommandEngine, ACheckConditionIsNoUnderrun)
{
    std::uint8_t* host = nullptr;
    auto run = start(read10(0, 5000, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));  // beyond capacity
    settle();
    ASSERT_TRUE(run->outcome);
    // The whole block is missing from the list, yet the host status stays OK: the target status
    // already explains the lack of data, and an underrun would hide it.
    EXPECT_EQ(run->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
    EXPECT_EQ(run->outcome->targetStatus, 0x02);
}

TEST_F(CommandEngine, UnbackedScatterGatherMemoryIsABusMasterError)
{
    std::uint8_t* host = nullptr;
    auto list = buffer(kBlock, sim::Placement::Contiguous, &host);
    // The first entry is good and the second points at an address with no memory behind it. The
    // command fails only on reaching that entry, so one block is still counted as moved.
    list.push_back({kBlock, 0xFFFF0000});
    auto run = start(read10(0, 0, 2, list));
    settle();
    ASSERT_TRUE(run->outcome);
    EXPECT_EQ(run->outcome->hostStatus, sim::boards::HOST_STATUS_INVALID_CCB_PARAMETER);
    EXPECT_EQ(run->outcome->bytesMoved, kBlock);
}

TEST_F(CommandEngine, TheHostDirectionMustMatchTheTargets)
{
    std::uint8_t* host = nullptr;
    CommandRequest r = read10(0, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host));
    // The CDB still asks for a read, so the target wants to send while the host side is set to
    // send as well.
    r.direction = TransferDirection::Out;
    auto run = start(r);
    settle();
    ASSERT_TRUE(run->outcome);
    EXPECT_EQ(run->outcome->hostStatus, sim::boards::HOST_STATUS_INVALID_DIRECTION);
    EXPECT_EQ(run->outcome->bytesMoved, 0u);
}

TEST_F(CommandEngine, SeeksOverlapWhileDataPhasesShareTheBus)
{
    std::uint8_t* a = nullptr;
    std::uint8_t* b = nullptr;
    const std::uint32_t bytes = 128 * kBlock;
    const sim::SimTime begin = machine.clock().now();
    auto alone = start(read10(0, 0, 128, buffer(bytes, sim::Placement::Contiguous, &a)));
    settle();
    // Time for one command on an idle bus, seek and data phase included; it is the yardstick for
    // the pair below.
    const sim::SimTime single = alone->doneAt - begin;
    const sim::SimTime dataPhase = static_cast<sim::SimTime>(bytes) * ScsiCommandEngine::kAsyncByteTime;

    const sim::SimTime begin2 = machine.clock().now();
    auto first = start(read10(0, 200, 128, buffer(bytes, sim::Placement::Contiguous, &a)));
    auto second = start(read10(1, 200, 128, buffer(bytes, sim::Placement::Contiguous, &b)));
    settle();
    const sim::SimTime last = std::max(first->doneAt, second->doneAt) - begin2;
    // Two data phases cannot share the bus, so the completions lie at least one whole data phase
    // apart. Run strictly one after the other, the pair would take about 2 * single; staying below
    // that shows that the seeks overlapped.
    EXPECT_GE(std::max(first->doneAt, second->doneAt) - std::min(first->doneAt, second->doneAt), dataPhase);
    EXPECT_LT(last, 2 * single);
}

// When the bus comes free, the waiters arbitrate by SCSI id: the adapter's selection (id 7)
// before a target's reselection, and a reselecting target with a higher id before a lower.
class CommandEngineArbitration : public CommandEngine {
protected:
    // The base constructor has already attached targets 0 and 1; the third disk gives one holder
    // of the bus and two competitors.
    CommandEngineArbitration()
    {
        disks.push_back(std::make_unique<sim::scsi::DirectAccessDisk>(dir.path() / "disk2.img", 1024));
        engine.attach(2, 0, *disks.back());
    }
    std::shared_ptr<Run> read(std::uint8_t target)
    {
        std::uint8_t* host = nullptr;
        return start(read10(target, 0, 128, buffer(128 * kBlock, sim::Placement::Contiguous, &host)));
    }
    // The transfer time of the 128 blocks that read() asks for; the two sizes must change
    // together.
    const sim::SimTime dataPhase = static_cast<sim::SimTime>(128 * kBlock) * ScsiCommandEngine::kAsyncByteTime;
};

TEST_F(CommandEngineArbitration, TheAdaptersSelectionWinsOverAWaitingReselection)
{
    auto holder = read(0);
    auto reselecting = read(1);  // its seek ends while target 0 moves its data
    // A new command while both wait: its selection comes after target 1's reselection asked.
    machine.clock().advance(10 * sim::kMillisecond);
    // The 10 ms must end after target 1 has finished its seek but before target 0 has finished its
    // data; otherwise the two would not be waiting for the bus together.
    auto selecting = read(2);
    settle();
    ASSERT_TRUE(holder->outcome && reselecting->outcome && selecting->outcome);
    // Target 2 was selected first and sought during target 1's data phase: its own data
    // phase follows target 1's at once, not a seek later.
    EXPECT_GT(selecting->doneAt, reselecting->doneAt);
    // The extra millisecond leaves room for the bus phases around the data. Had target 2 been
    // selected only after target 1's data phase, its seek would be added to this gap.
    EXPECT_LT(selecting->doneAt - reselecting->doneAt, dataPhase + sim::kMillisecond);
}

TEST_F(CommandEngineArbitration, TheHigherTargetIdReselectsFirst)
{
    auto holder = read(0);
    auto lower = read(1);
    auto higher = read(2);  // both seek at once and wait while target 0 moves its data
    settle();
    ASSERT_TRUE(holder->outcome && lower->outcome && higher->outcome);
    // Target 1 was started before target 2, so serving waiters in order of arrival would end 0, 1,
    // 2. The expected order 0, 2, 1 can only come from the ids.
    EXPECT_LT(holder->doneAt, higher->doneAt);
    EXPECT_LT(higher->doneAt, lower->doneAt);
}

TEST_F(CommandEngine, ASecondCommandForABusyUnitWaitsForTheFirst)
{
    std::uint8_t* a = nullptr;
    auto first = start(read10(0, 0, 64, buffer(64 * kBlock, sim::Placement::Contiguous, &a)));
    // One block against 64: if the unit took both commands at once, this short one would be likely
    // to finish first.
    auto second = start(read10(0, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &a)));
    settle();
    ASSERT_TRUE(first->outcome && second->outcome);
    EXPECT_LT(first->doneAt, second->doneAt);
}

TEST_F(CommandEngine, AnAbortedCommandNeverCompletesAndFreesItsUnit)
{
    std::uint8_t* host = nullptr;
    bool called = false;
    // Calls the engine directly because the start() helper drops the tag that abort needs.
    auto tag = engine.start(read10(0, 0, 8, buffer(8 * kBlock, sim::Placement::Contiguous, &host)),
                            [&](ScsiCommandEngine::Tag, const CommandOutcome&) { called = true; });
    auto queued = start(read10(0, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));
    machine.clock().advance(100 * sim::kMicrosecond);
    // Success here also shows that 100 microseconds were too short for the command to complete.
    // The second abort fails because the tag is no longer in flight.
    EXPECT_TRUE(engine.abort(tag));
    EXPECT_FALSE(engine.inFlight(tag));
    EXPECT_FALSE(engine.abort(tag));
    settle();
    EXPECT_FALSE(called);
    // The queued read is for the same unit, so it can complete only if the abort released that
    // unit.
    ASSERT_TRUE(queued->outcome);
    EXPECT_EQ(queued->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
}

// Tracing only watches the bus: a command aborted while its target is being selected leaves
// the clock with the same events, traced or not, and the run settles at the same time.
TEST(CommandEngineTracing, ATracedRunIsTheSameRun)
{
    struct Sink : sim::TraceSink {
        void event(const sim::TraceEvent&) override { ++events; }
        std::size_t events = 0;
    };
    struct Outcome {
        sim::SimTime settledAt = 0;  // when the last event ran
        std::size_t traceEvents = 0;
    };
    // Each run builds its own machine, disk and engine, so both start from the same state and
    // their settling times can be compared directly.
    auto run = [](bool traced) {
        TempDir dir;
        sim::Machine machine;
        sim::scsi::DirectAccessDisk disk(dir.path() / "disk.img", 1024);
        ScsiCommandEngine engine(machine, "engine", 7);
        engine.attach(0, 0, disk);
        Sink sink;
        // Added before the command starts, so the sink sees the selection that the abort
        // interrupts.
        if (traced) machine.trace().addSink(sink);
        CommandRequest r;
        r.target = 0;
        r.cdb = {0x00, 0, 0, 0, 0, 0};
        auto command = engine.start(r, [](ScsiCommandEngine::Tag, const CommandOutcome&) {});
        machine.clock().advance(2 * sim::kMicrosecond);
        EXPECT_TRUE(engine.abort(command));
        while (machine.clock().runNextEvent()) {}
        // The sink was declared after the machine and is destroyed before it, so it has to be
        // taken out of the trace first.
        if (traced) machine.trace().removeSink(sink);
        return Outcome{machine.clock().now(), sink.events};
    };
    const Outcome untraced = run(false);
    const Outcome traced = run(true);
    // Without any recorded events the comparison of times would prove nothing about tracing.
    EXPECT_GT(traced.traceEvents, 0u);
    EXPECT_EQ(traced.settledAt, untraced.settledAt);
}

TEST_F(CommandEngine, ABusResetDropsEverythingAndUnitsReportIt)
{
    std::uint8_t* host = nullptr;
    auto lost = start(read10(0, 0, 8, buffer(8 * kBlock, sim::Placement::Contiguous, &host)));
    machine.clock().advance(100 * sim::kMicrosecond);
    engine.busReset();
    EXPECT_EQ(engine.commandsInFlight(), 0u);
    // Started after the reset and aimed at the same unit: it completes, which shows the unit is
    // free again, but with CHECK CONDITION instead of data. The lost command's callback never
    // runs, so its record stays empty.
    auto after = start(read10(0, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));
    settle();
    EXPECT_FALSE(lost->outcome);
    ASSERT_TRUE(after->outcome);
    EXPECT_EQ(after->outcome->targetStatus, 0x02);  // unit attention
}

TEST_F(CommandEngine, AnInjectedHostStatusEndsTheNextCommandsToThatTarget)
{
    // The last argument limits the injection to one command. The read to target 0 does not use it
    // up, the first read to target 1 ends with it before any data moves, and the next read there
    // succeeds.
    engine.injectHostStatus(1, sim::boards::HOST_STATUS_PHASE_SEQUENCE_FAILURE, 1);
    std::uint8_t* host = nullptr;
    auto other = start(read10(0, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));
    auto hit = start(read10(1, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));
    settle();
    // Started only after the first pair has settled, so the injected status has already been spent
    // on the earlier read.
    auto next = start(read10(1, 0, 1, buffer(kBlock, sim::Placement::Contiguous, &host)));
    settle();
    EXPECT_EQ(other->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
    EXPECT_EQ(hit->outcome->hostStatus, sim::boards::HOST_STATUS_PHASE_SEQUENCE_FAILURE);
    EXPECT_EQ(hit->outcome->bytesMoved, 0u);
    EXPECT_EQ(next->outcome->hostStatus, sim::boards::HOST_STATUS_OK);
}

}  // namespace
}  // namespace boards_test
