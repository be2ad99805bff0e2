// The incoming mailbox, the host-status mapping, aborts, the interrupt flags and the
// requests the driver refuses.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vok7160::test {
namespace {

using sim::boards::Rel402xConfig;
using sim::boards::Rel402xGarbledEntry;
using sim::boards::Rel402xStuckCommandPort;

// Checks how the driver turns what the adapter posts in its incoming mailbox into completions, log
// entries and debug texts. A test builds Loaded, plants a fault in the board model or times an
// abort or bus reset, submits requests, runs the simulated clock and compares the outcome with the
// register accesses made. Loaded has already sent a command that ended in a unit attention, so
// expected counts either include that command or are taken as differences. Several tests stop
// early with runFor() to look at a half-way state, then let run() bring the time-out and its bus
// reset.
constexpr std::uint32_t kCommandPort = 0x330;
constexpr std::uint32_t kInterruptFlags = 0x332;
// Slot address 0x3000 plus the offsets 0xCD0 and 0xCD4 of the outgoing mailbox's address and
// status registers. The tests count accesses at these addresses, so the board has to stay in slot
// 0x3000.
constexpr std::uint32_t kMboAddress = 0x3CD0;
constexpr std::uint32_t kMboStatus = 0x3CD4;

// One board in slot 0x3000 with a disk at target 1 (and a plain one at target 2), loaded,
// the unit attention of target 1 cleared.
struct Loaded {
    // Target 1 is added first, which makes it rig.units[0]. With `slow` its disk gets slowDisk(),
    // so a read is still in flight when an abort or a bus reset arrives. The unit attention of
    // target 2 is not cleared here, so the tests send that target INQUIRY, which SCSI answers even
    // while one is pending.
    explicit Loaded(Rel402xConfig config = Rig::board(0x3000), bool slow = false) : rig({config})
    {
        rig.addDisk(0, 1, 0, 2048, slow ? std::optional(slowDisk()) : std::nullopt);
        rig.addDisk(0, 2, 0);
        rig.load();
        rig.clearUnitAttention(1);
    }
    sim::boards::Rel402xAdapter& board() { return *rig.boards[0]; }
    const Rel402xDeviceExtension& extension() const
    {
        return *static_cast<const Rel402xDeviceExtension*>(rig.port.deviceExtension(0));
    }
    Rig rig;
};

struct HostStatusRow {
    std::uint8_t hostStatus;
    UCHAR srbStatus;
    ULONG errorCode;  // 0: no entry
};

TEST(Completion, EveryHostStatusRowMapsToItsStatusAndLogEntry)
{
    const HostStatusRow rows[] = {
        {0x01, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
        {0x10, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
        {0x11, SRB_STATUS_ERROR, 0},
        {0x12, SRB_STATUS_DATA_OVERRUN, SP_PROTOCOL_ERROR},
        {0x13, SRB_STATUS_UNEXPECTED_BUS_FREE, SP_UNEXPECTED_DISCONNECT},
        {0x14, SRB_STATUS_PHASE_SEQUENCE_FAILURE, SP_PROTOCOL_ERROR},
        {0x15, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
        {0x17, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
        {0x18, SRB_STATUS_PHASE_SEQUENCE_FAILURE, SP_PROTOCOL_ERROR},
        {0x19, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
        {0x1A, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
        {0x1B, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
        {0xFF, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
    };
    // One driver instance serves the whole table, so a row that left target 1 blocked would spoil
    // the next one. The log grows from row to row and is therefore compared with its size before
    // the request.
    Loaded loaded;
    Rig& rig = loaded.rig;
    for (const HostStatusRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "host status 0x" << std::hex << int(row.hostStatus));
        loaded.board().injectHostStatus(1, row.hostStatus, 1);
        const std::size_t logBefore = rig.port.errorLog().size();
        const std::size_t id = rig.port.submit(0, read10(1, 0, 0, 8));
        rig.port.run();
        const sim::port::Completion& done = rig.port.completion(id);
        EXPECT_EQ(done.srbStatus, row.srbStatus);
        char text[64];
        std::snprintf(text, sizeof text, "Maperror: Ccb->HostStatus = 0x%02X\n", row.hostStatus);
        // The count is 1 over the whole run because no host status occurs in two rows.
        EXPECT_EQ(rig.printed(text, 0), 1u);

        // A forced overrun/underrun moved nothing: the whole buffer is the residual.
        if (row.hostStatus == 0x12) {
            EXPECT_EQ(done.dataTransferLength, 0u);
        }

        const auto& log = rig.port.errorLog();
        // Host status 0x11 is the one row that must leave the log as it was.
        if (row.errorCode == 0) {
            EXPECT_EQ(log.size(), logBefore);
            continue;
        }
        ASSERT_EQ(log.size(), logBefore + 1);
        const sim::port::ErrorLogEntry& entry = log.back();
        EXPECT_EQ(entry.errorCode, row.errorCode);
        // The id joins 0x200 with the host status: 0x13 gives 0x213, for example.
        EXPECT_EQ(entry.uniqueId, 0x200u | row.hostStatus);
        EXPECT_TRUE(entry.hasSrb);
        EXPECT_EQ(entry.requestId, std::optional<std::size_t>(id));
        EXPECT_EQ(entry.targetId, 1);
    }
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, TargetCheckConditionIsAnErrorWithoutLogEntry)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    rig.units[0]->busReset();  // another unit attention for target 1
    const auto& done = rig.runOne(read10(1, 0, 0, 1));
    EXPECT_EQ(done.srbStatus, SRB_STATUS_ERROR);
    // The target gave this status itself and the adapter did its part, hence the host status of
    // 0x00 in the text and the empty error log.
    EXPECT_EQ(done.scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(rig.printed("Maperror: Ccb->HostStatus = 0x00\n", 0), 2u);  // with the first unit attention
    EXPECT_TRUE(rig.port.errorLog().empty());
}

// An error completion that names no cause at all (host and target status both 0) is still a
// failure: the class driver retries it, and the unit is free for that retry.
TEST(Completion, ErrorWithoutAnyStatusIsNeverSuccess)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    const Bytes image = pattern(kBlock, 0x5A);
    ASSERT_EQ(rig.runOne(write10(1, 0, 12, image)).srbStatus, SRB_STATUS_SUCCESS);

    // The unit attention in Loaded may have printed this text already, so the test counts from
    // here.
    const std::size_t errorsBefore = rig.printed("GetRel402xMbi: Error occurred\n", 0);
    // The first field replaces the status of the next posted entry and the second its CCB address;
    // nullopt leaves the real value in place. Here the entry says error while the CCB still
    // carries the good statuses of a read that worked.
    loaded.board().faults().garbledEntries.push_back(Rel402xGarbledEntry{std::uint8_t{4}, std::nullopt});
    const auto& failed = rig.runOne(read10(1, 0, 12, 1));
    EXPECT_EQ(failed.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(failed.scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(rig.printed("GetRel402xMbi: Error occurred\n", 0), errorsBefore + 1);
    EXPECT_TRUE(rig.port.errorLog().empty());

    const auto& retried = rig.runOne(read10(1, 0, 12, 1));
    EXPECT_EQ(retried.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(retried.data, image);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, UnderrunTakesTheResidualOffTheTransferLength)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    // Written first, so that the bytes of a short or cut-off read can be compared with known data.
    const Bytes image = pattern(8 * kBlock, 0x31);
    ASSERT_EQ(rig.runOne(write10(1, 0, 40, image)).srbStatus, SRB_STATUS_SUCCESS);

    // Seven blocks into a 0x1000-byte buffer: 0x200 bytes of it never filled.
    const auto& under = rig.runOne(read10(1, 0, 40, 7, 0x1000));
    // SRB_STATUS_DATA_OVERRUN reports a short transfer as well as a long one, so the caller has to
    // look at the length: 7 * 0x200 = 0xE00 bytes, which is 0x1000 less the residual.
    EXPECT_EQ(under.srbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(under.dataTransferLength, 0xE00u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xE00, under.data.begin()));
    // 0x212 is 0x200 joined with host status 0x12. The entry is counted before the second read,
    // which ends with the same SRB status and could log under the same id.
    const auto entries = rig.logged(0x212);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].errorCode, static_cast<ULONG>(SP_PROTOCOL_ERROR));

    // Eight blocks into a 0x800-byte buffer: the buffer is full, nothing is taken off.
    const auto& over = rig.runOne(read10(1, 0, 40, 8, 0x800));
    EXPECT_EQ(over.srbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(over.dataTransferLength, 0x800u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x800, over.data.begin()));
}

TEST(Completion, ResidualLargerThanTheRequestDoesNotWrap)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    // The residual exceeds the 0x1000-byte buffer. A plain unsigned subtraction, 0x1000 - 0x2000,
    // would report 0xFFFFF000 bytes; the length has to stop at zero.
    loaded.board().faults().residualOverride = 0x2000;
    const auto& done = rig.runOne(read10(1, 0, 0, 7, 0x1000));
    EXPECT_EQ(done.srbStatus, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(done.dataTransferLength, 0u);
}

TEST(Completion, AbortOfARequestInFlightCompletesBothInOrder)
{
    Loaded loaded(Rig::board(0x3000), true);
    Rig& rig = loaded.rig;
    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    const std::size_t abort = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), victim);
    rig.port.run();

    const auto& aborted = rig.port.completion(victim);
    const auto& abortDone = rig.port.completion(abort);
    EXPECT_EQ(aborted.srbStatus, SRB_STATUS_ABORTED);
    EXPECT_EQ(abortDone.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(abortDone.scsiStatus, 0xFF);  // the target gave the aborted CCB no status
    // The victim has to complete directly before its abort: the reverse order fails here, and so
    // does another completion between the two.
    EXPECT_EQ(aborted.order + 1, abortDone.order);
    EXPECT_EQ(rig.printed("GetRel402xMbi: CCB aborted\n", 0), 1u);

    // The abort named the victim's own CCB: the same address, then MBO_ABORT.
    std::vector<std::uint32_t> addresses, codes;
    // Collects the writes to the two mailbox registers in the order they happened. The start made
    // in Loaded is in the trace too, so the checks below look at the last two entries: the
    // victim's start, then the abort.
    for (const sim::TraceEvent& event : rig.trace.events) {
        if (event.kind != sim::TraceKind::RegisterWrite) continue;
        if (event.address == kMboAddress) addresses.push_back(event.value);
        if (event.address == kMboStatus) codes.push_back(event.value);
    }
    ASSERT_GE(addresses.size(), 2u);
    EXPECT_EQ(addresses[addresses.size() - 1], addresses[addresses.size() - 2]);
    EXPECT_NE(addresses.back(), 0u);
    ASSERT_GE(codes.size(), 2u);
    // Code 1 starts a CCB and code 2 aborts it.
    EXPECT_EQ(codes[codes.size() - 2], 1u);
    EXPECT_EQ(codes.back(), 2u);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, SecondAbortWhileTheFirstIsPendingIsRefusedAndTheFirstStillAnswered)
{
    Loaded loaded(Rig::board(0x3000), true);
    Rig& rig = loaded.rig;
    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    const std::size_t first = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), victim);
    // Tied to `first` and not to the victim, so that it arrives while the first abort still waits
    // for its answer.
    const std::size_t second = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), first);
    rig.port.run();

    ASSERT_TRUE(rig.port.completed(first));
    ASSERT_TRUE(rig.port.completed(second));
    EXPECT_EQ(rig.port.completion(second).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.printed("Rel402x_StartIo: Abort already pending\n", 0), 1u);
    // The refused abort never reached the adapter: one MBO_ABORT, for the first.
    std::size_t abortCodes = 0;
    // Counts what reached the register, since the refused status alone would not show that the
    // mailbox was left alone.
    for (const sim::TraceEvent& event : rig.trace.events) {
        if (event.kind == sim::TraceKind::RegisterWrite && event.address == kMboStatus && event.value == 2u)
            ++abortCodes;
    }
    EXPECT_EQ(abortCodes, 1u);
    EXPECT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_ABORTED);
    EXPECT_EQ(rig.port.completion(first).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.port.completion(victim).order + 1, rig.port.completion(first).order);
    // An empty time-out list shows that the first abort ended the victim, not the recovery that
    // follows a time-out.
    EXPECT_TRUE(rig.port.timeouts().empty());
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, AbortOfACompletedRequestFailsWithoutTouchingTheMailbox)
{
    Loaded loaded(Rig::board(0x3000), true);
    Rig& rig = loaded.rig;
    const std::size_t earlier = rig.port.submit(0, inquiry(1));
    rig.port.run();

    // Another request of the same unit is with the adapter when the late abort arrives.
    const std::size_t current = rig.port.submit(0, read10(1, 0, 0, 1));
    // One millisecond is enough to hand the read to the adapter but too short for the slow disk to
    // finish it. The ASSERT stops the test if that no longer holds, because the abort would then
    // meet an idle unit.
    rig.port.runFor(1 * sim::kMillisecond);
    ASSERT_FALSE(rig.port.completed(current));
    // The sum takes in reads as well as writes, so an equal value later means that the driver did
    // not even poll the outgoing mailbox.
    const std::uint64_t mailboxBefore = rig.accesses(kMboAddress) + rig.accesses(kMboStatus);
    const std::size_t abort = rig.port.submit(0, abortOf(earlier, 1));
    rig.port.runFor(1 * sim::kMillisecond);
    ASSERT_TRUE(rig.port.completed(abort));
    EXPECT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.printed("Rel402x_StartIo: SRB to abort already completed\n", 0), 1u);
    EXPECT_EQ(rig.accesses(kMboAddress) + rig.accesses(kMboStatus), mailboxBefore);

    rig.port.run();
    // The late abort named a different request of the same unit, so the current one has to finish
    // undisturbed.
    EXPECT_EQ(rig.port.completion(current).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, LostCompletionThenAbortNotFoundTimesTheRequestOut)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    // The adapter posts the request's completion with CCB address 0: the driver drops it.
    loaded.board().faults().garbledEntries.push_back(Rel402xGarbledEntry{std::nullopt, 0u});
    const std::size_t lost = rig.port.submit(0, read10(1, 0, 0, 1));
    // Stops after the entry was dropped but before a time-out: the request is still open, nothing
    // is logged, and the mailbox is free for the next entry.
    rig.port.runFor(50 * sim::kMillisecond);
    EXPECT_FALSE(rig.port.completed(lost));
    EXPECT_EQ(rig.printed("GetRel402xMbi: Physical CCB address is 0\n", 0), 1u);
    EXPECT_EQ(loaded.board().registers().mbiStatus, 0u);  // freed
    EXPECT_TRUE(rig.port.errorLog().empty());

    // The driver still counts the request as outstanding, so this abort goes out to the adapter.
    // The adapter is done with that CCB and answers that the abort failed. The driver then ends
    // the lost request with a time-out status and, right after it, the abort as failed.
    const std::size_t abort = rig.port.submit(0, abortOf(lost, 1));
    rig.port.run();
    EXPECT_EQ(rig.port.completion(lost).srbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.port.completion(lost).order + 1, rig.port.completion(abort).order);
    // Compares just the beginning of the text, because more follows it; rfind with position 0
    // works as a starts-with test.
    const bool abortFailedText = std::any_of(rig.port.debugLog().begin(), rig.port.debugLog().end(), [](const auto& e) {
        return e.level == 0 && e.text.rfind("GetRel402xMbi: CCB abort failed ", 0) == 0;
    });
    EXPECT_TRUE(abortFailedText);

    // The timed-out request has left its unit: another abort of it never reaches the adapter.
    const std::uint64_t mailboxBefore = rig.accesses(kMboAddress) + rig.accesses(kMboStatus);
    const std::size_t again = rig.port.submit(0, abortOf(lost, 1));
    rig.port.run();
    EXPECT_EQ(rig.port.completion(again).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.printed("Rel402x_StartIo: SRB to abort already completed\n", 0), 1u);
    EXPECT_EQ(rig.accesses(kMboAddress) + rig.accesses(kMboStatus), mailboxBefore);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, UntranslatableCcbAddressIsLoggedAndTheMailboxFreed)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    // The entry keeps its real status, but the address leads to no CCB, so the driver cannot tell
    // which request it is for.
    loaded.board().faults().garbledEntries.push_back(Rel402xGarbledEntry{std::nullopt, 0xFFFFF000u});
    sim::port::ClientRequest request = read10(1, 0, 0, 1);
    // The value is in seconds. One second lies well beyond the 50 ms inspected first, and run()
    // then reaches it.
    request.timeOutValue = 1;
    const std::size_t lost = rig.port.submit(0, request);
    rig.port.runFor(50 * sim::kMillisecond);
    EXPECT_EQ(rig.printed("GetRel402xMbi: Error! Ccb virtual address is NULL\n", 0), 1u);
    const auto entries = rig.logged(0x500);
    ASSERT_EQ(entries.size(), 1u);
    // Without a CCB there is no request to attach, and the entry names target 7 although the read
    // went to target 1.
    EXPECT_FALSE(entries[0].hasSrb);
    EXPECT_EQ(entries[0].targetId, 7);
    EXPECT_EQ(entries[0].errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    EXPECT_EQ(loaded.board().registers().mbiStatus, 0u);

    // Nothing completed it; the time-out's bus reset does.
    rig.port.run();
    EXPECT_EQ(rig.port.completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, UnknownIncomingStatusLeavesTheMailboxFullAndThePendingStartIsRetried)
{
    for (std::uint8_t status : {std::uint8_t{0}, std::uint8_t{5}}) {
        SCOPED_TRACE(testing::Message() << "MBI_STATUS " << int(status));
        Rel402xConfig config = Rig::board(0x3000);
        // Holds the command port busy for 15 ms, so that the start of the second request cannot go
        // out at first and stays pending until the interrupt.
        config.faults.stuckCommandPort = Rel402xStuckCommandPort{2, 15 * sim::kMillisecond};
        Loaded loaded(config, true);
        Rig& rig = loaded.rig;
        loaded.board().faults().garbledEntries.push_back(Rel402xGarbledEntry{status, std::nullopt});

        sim::port::ClientRequest first = read10(1, 0, 0, 1);
        first.timeOutValue = 1;
        const std::size_t a = rig.port.submit(0, first);
        sim::port::ClientRequest second = inquiry(2);
        second.timeOutValue = 1;
        const std::size_t b = rig.port.submit(0, second);
        // 100 ms lie beyond the 15 ms hold and short of the one-second time-outs, so the checks
        // see the stuck state before any recovery.
        rig.port.runFor(100 * sim::kMillisecond);

        char text[64];
        std::snprintf(text, sizeof text, "GetRel402xMbi: Mailbox In Status = 0x%02X\n", status);
        EXPECT_EQ(rig.printed(text, 1), 1u);
        EXPECT_EQ(rig.printedAnyLevel("Rel402x_Interrupt: MBI Full\n"), 2u);  // with the unit attention's
        // For status 0 this value reads the same as a freed mailbox. The queued completion checked
        // below tells the two apart: the adapter would have posted it if the mailbox had been
        // freed.
        EXPECT_EQ(loaded.board().registers().mbiStatus, status);  // not freed
        // The start the port refused went out after that interrupt; the adapter ran it but
        // cannot post it into the full mailbox.
        EXPECT_EQ(rig.logged(0x418).size(), 1u);
        EXPECT_EQ(loaded.extension().StartPending, FALSE);
        // Three starts: the one that met the unit attention in Loaded, then the two requests.
        EXPECT_EQ(loaded.board().counters().startsTaken, 3u);
        EXPECT_EQ(loaded.board().completionsQueued(), 1u);
        EXPECT_FALSE(rig.port.completed(a));
        EXPECT_FALSE(rig.port.completed(b));

        // With the mailbox still full neither request can complete normally, so both have to end
        // through the bus reset that follows the time-out.
        rig.port.run();
        EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_EQ(rig.port.completion(b).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_TRUE(rig.port.violations().empty());
    }
}

TEST(Completion, OutgoingMailboxNeverFreedEndsTheNextRequestBusy)
{
    Rel402xConfig config = Rig::board(0x3000);
    // Lets the start made in Loaded through and then stops taking entries, so the entry of the
    // first read stays in the outgoing mailbox.
    config.faults.mailboxStuckAfterStarts = 1;
    Loaded loaded(config);
    Rig& rig = loaded.rig;
    const std::size_t waitsBefore = rig.printed("SetRel402xMbo: Waiting for free OGM\n", 2);

    sim::port::ClientRequest first = read10(1, 0, 0, 1);
    first.timeOutValue = 1;
    const std::size_t a = rig.port.submit(0, first);
    // Submitted while the first entry still occupies the mailbox, so the driver has to wait for a
    // free one before it can write its own.
    const std::size_t b = rig.port.submit(0, inquiry(2));
    rig.port.runFor(50 * sim::kMillisecond);

    ASSERT_TRUE(rig.port.completed(b));
    // The driver gives up after its bounded wait and hands the request back as busy, well before
    // any time-out.
    EXPECT_EQ(rig.port.completion(b).srbStatus, SRB_STATUS_BUSY);
    EXPECT_FALSE(rig.port.completed(a));
    // One read for the first request, the whole bounded wait of 5000 polls for the second.
    EXPECT_EQ(rig.printed("SetRel402xMbo: Waiting for free OGM\n", 2) - waitsBefore, 1u + 5000u);
    EXPECT_EQ(rig.printed("SetRel402xMbo: Timed out waiting for free OGM\n", 0), 1u);
    const auto entries = rig.logged(0x701);  // MBO_START never taken
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].hasSrb);
    EXPECT_EQ(entries[0].errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    EXPECT_EQ(loaded.board().registers().mboStatus, 1u);  // the first entry was not overwritten

    // The time-out's reset frees the mailbox; the first request ends, the next one runs.
    rig.port.run();
    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(rig.runOne(inquiry(2)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Completion, CommandCompleteFlagTakesPrecedenceAndTheMailboxStaysUnread)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    // The next completion raises two flags together, 0x01 for the full mailbox and 0x04 for
    // command complete, which the driver reads as 0x05.
    loaded.board().faults().commandCompleteWithNextPost = true;
    sim::port::ClientRequest request = read10(1, 0, 0, 1);
    request.timeOutValue = 1;
    const std::size_t id = rig.port.submit(0, request);
    rig.port.runFor(50 * sim::kMillisecond);

    EXPECT_EQ(rig.printed("Rel402x_Interrupt: Adapter Command complete\n", 1), 1u);
    EXPECT_EQ(rig.printed("Rel402x_Interrupt: Interrupt flags 0x05\n", 1), 1u);
    EXPECT_EQ(rig.printed("Rel402x_Interrupt: Status 0x10\n", 1), 1u);
    EXPECT_EQ(rig.printedAnyLevel("GetRel402xMbi: Mailbox In Status = 0x01\n"), 0u);
    // The entry is still there because the driver took the command-complete branch. Its
    // acknowledge cleared both flags, so the mailbox flag no longer points to the entry and the
    // request is still open.
    EXPECT_EQ(loaded.board().registers().mbiStatus, 1u);
    EXPECT_EQ(loaded.board().registers().interruptFlags, 0u);  // acknowledged
    EXPECT_FALSE(rig.port.completed(id));
}

TEST(Completion, MailboxFlagTakesPrecedenceOverBusReset)
{
    Rel402xConfig config = Rig::board(0x3000);
    // The second request waits in the start handshake long enough for both flags to latch.
    config.faults.stuckCommandPort = Rel402xStuckCommandPort{2, 5 * sim::kMillisecond};
    Loaded loaded(config);
    Rig& rig = loaded.rig;
    const std::uint64_t resetsBefore = rig.port.resetsDetected(0);

    const sim::SimTime start = rig.machine.clock().now();
    const std::size_t a = rig.port.submit(0, testUnitReady(1));
    const std::size_t b = rig.port.submit(0, inquiry(2));
    // The reset falls at 2 ms, inside the 5 ms hold, so its flag joins that of the first request's
    // completion before the driver looks at either.
    loaded.board().scsiResetAt(start + 2 * sim::kMillisecond);
    rig.port.run();

    bool sawBoth = false;
    // Looks for a single read that returned 0x09, mailbox flag 0x01 plus reset flag 0x08. Without
    // this check the test would also pass if the reset flag had not been raised at all.
    for (const sim::TraceEvent& event : rig.trace.events) {
        if (event.kind == sim::TraceKind::RegisterRead && event.address == kInterruptFlags && event.value == 0x09) {
            sawBoth = true;
        }
    }
    EXPECT_TRUE(sawBoth);
    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.port.completion(b).srbStatus, SRB_STATUS_SUCCESS);
    // The mailbox branch is taken in place of the reset branch, so the reset leaves no text and
    // the port is not told of it.
    EXPECT_EQ(rig.printedAnyLevel("Rel402x_Interrupt: SCSI Reset detected\n"), 0u);
    EXPECT_EQ(rig.port.resetsDetected(0), resetsBefore);
}

TEST(Completion, BusResetAloneIsReportedAndCompletesNothing)
{
    Loaded loaded(Rig::board(0x3000), true);
    Rig& rig = loaded.rig;
    const std::uint64_t resetsBefore = rig.port.resetsDetected(0);
    sim::port::ClientRequest request = read10(1, 0, 0, 1);
    request.timeOutValue = 1;
    const std::size_t id = rig.port.submit(0, request);
    // At 1 ms the slow read is still running, so the reset comes before its completion is posted
    // and the reset flag stands alone.
    loaded.board().scsiResetAt(rig.machine.clock().now() + 1 * sim::kMillisecond);
    rig.port.runFor(100 * sim::kMillisecond);
    EXPECT_EQ(rig.printed("Rel402x_Interrupt: SCSI Reset detected\n", 0), 1u);
    EXPECT_EQ(rig.port.resetsDetected(0), resetsBefore + 1);
    EXPECT_FALSE(rig.port.completed(id));  // the adapter lost it; the time-out recovers it

    rig.port.run();
    EXPECT_EQ(rig.port.completion(id).srbStatus, SRB_STATUS_BUS_RESET);
}

TEST(Completion, SpuriousInterruptIsNotClaimedAndWritesNothing)
{
    Loaded loaded;
    Rig& rig = loaded.rig;
    const std::uint64_t controlBefore = rig.accesses(kCommandPort);
    const std::uint64_t flagsBefore = rig.accesses(kInterruptFlags);
    // A quiet millisecond first, to let anything left from loading settle before the pulse.
    rig.port.runFor(1 * sim::kMillisecond);
    loaded.board().raiseSpuriousInterrupt(sim::boards::Rel402xAdapter::kSpuriousPulse);
    rig.port.runFor(9 * sim::kMillisecond);
    EXPECT_EQ(rig.printed("Rel402x_Interrupt: Spurious interrupt\n", 0), 1u);
    // The driver reads the flags once and leaves. Status reads and control writes share the
    // address of the command port, so its unchanged count rules out both, including an
    // acknowledge.
    EXPECT_EQ(rig.accesses(kInterruptFlags), flagsBefore + 1);
    EXPECT_EQ(rig.accesses(kCommandPort), controlBefore);
}

TEST(Completion, RequestsTheDriverRefusesAtOnce)
{
    struct Refused {
        UCHAR function;
        const char* text;  // nullptr: none
    };
    const Refused cases[] = {
        {SRB_FUNCTION_RESET_DEVICE, "SetRel402xMbo: Reset device not supported\n"},
        {SRB_FUNCTION_FLUSH, nullptr},
        {SRB_FUNCTION_SHUTDOWN, nullptr},
    };
    Loaded loaded;
    Rig& rig = loaded.rig;
    for (const Refused& c : cases) {
        SCOPED_TRACE(testing::Message() << "function 0x" << std::hex << int(c.function));
        // The cases share one driver whose log and access counts keep growing, so each case is
        // judged by what it adds from here on.
        const std::size_t textsBefore = rig.port.debugLog().size();
        const std::uint64_t addressBefore = rig.accesses(kMboAddress);
        const std::uint64_t statusBefore = rig.accesses(kMboStatus);
        const auto& done = rig.runOne(ofFunction(c.function, 1));
        EXPECT_EQ(done.srbStatus, SRB_STATUS_INVALID_REQUEST);
        // The CCB address still reaches the mailbox (one write); its code does not (the one
        // access to MBO_STATUS is the read of the wait).
        EXPECT_EQ(rig.accesses(kMboAddress) - addressBefore, 1u);
        EXPECT_EQ(rig.accesses(kMboStatus) - statusBefore, 1u);
        EXPECT_EQ(loaded.board().registers().mboStatus, 0u);
        std::size_t level0 = 0;
        // Goes through the new entries alone. A case with a text expects exactly that one at level
        // 0; a case without a text expects none there, and texts at other levels are ignored.
        for (std::size_t i = textsBefore; i < rig.port.debugLog().size(); ++i) {
            if (rig.port.debugLog()[i].level == 0) {
                ++level0;
                if (c.text != nullptr) {
                    EXPECT_EQ(rig.port.debugLog()[i].text, c.text);
                }
            }
        }
        EXPECT_EQ(level0, c.text != nullptr ? 1u : 0u);
    }

    // A CDB the CCB has no room for never reaches the mailbox.
    sim::port::ClientRequest longCdb = read10(1, 0, 0, 1);
    // Zeros added to a READ(10) change the length of the CDB but not its command, so the length
    // alone brings the refusal.
    longCdb.cdb.resize(16, 0);
    const std::uint64_t mailboxBefore = rig.accesses(kMboAddress) + rig.accesses(kMboStatus);
    EXPECT_EQ(rig.runOne(longCdb).srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(rig.accesses(kMboAddress) + rig.accesses(kMboStatus), mailboxBefore);
    EXPECT_EQ(rig.printed("Rel402x_StartIo: CDB longer than 12 bytes refused\n", 0), 1u);

    // Twelve bytes fill the CCB's CDB field exactly: that request goes to the adapter.
    sim::port::ClientRequest fullCdb = read10(1, 0, 0, 1);
    fullCdb.cdb.resize(12, 0);
    EXPECT_EQ(rig.runOne(fullCdb).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_GT(rig.accesses(kMboAddress) + rig.accesses(kMboStatus), mailboxBefore);
    // Still 1, from the 16-byte request: a CDB of exactly 12 bytes is within the limit.
    EXPECT_EQ(rig.printed("Rel402x_StartIo: CDB longer than 12 bytes refused\n", 0), 1u);
    EXPECT_TRUE(rig.port.violations().empty());
}

}  // namespace
}  // namespace vok7160::test
