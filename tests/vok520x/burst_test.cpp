// Data bursts against the per-byte handshake. The same request on every board kind, in both
// directions, whole and stopped early, runs once with bursts and once with every REQ/ACK
// edge as its own event; the two lives must be the same to the byte: every register access
// and interrupt with its time and value, every bus phase, the data in the buffer or on the
// disk, the statuses, the target's counters and the final time. A probe that looks at the
// bus (or schedules an event) in the middle of the blocks settles bursts at every step of a
// byte's handshake, and must see the same lines in both lives.
#include "rig.h"

#include "sim/boards/v520x/chip_5380.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace v520xtest {
namespace {

using sim::TraceKind;

// Everything of a life that a host, a report or a reader of the disk could tell apart.
struct Life {
    std::vector<std::string> events;
    std::vector<std::string> probes;
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    ULONG transferred = 0;
    Bytes data;  // the read buffer, or the disk's blocks after a write
    Bytes disk;  // the disk's blocks after the request
    sim::SimTime completedAt = 0;
    sim::SimTime endedAt = 0;
    std::string target;  // the target's counters
    std::uint64_t eventsRun = 0;
    std::array<bool, 4> linesSeen{};  // probes saw (REQ, ACK) as 00, 01, 10, 11
};

// Records the host-visible events of the life; as a probe, it also looks at the bus from
// inside every `every`-th register access once the data phase has begun, alternately by
// reading the lines and by scheduling an event a little later that reads them, and first by
// looking exactly on the edges of a byte's handshake.
class Recorder final : public sim::TraceSink {
public:
    Recorder(sim::Machine& machine, sim::scsi::ScsiBus& bus, Life& life, unsigned every)
        : machine_(machine), bus_(bus), life_(life), every_(every)
    {}

    sim::TraceKinds kinds() const override
    {
        sim::TraceKinds kinds = 0;
        for (TraceKind kind : {TraceKind::RegisterRead, TraceKind::RegisterWrite, TraceKind::Interrupt,
                               TraceKind::Phase, TraceKind::Notification, TraceKind::Device}) {
            kinds |= sim::traceKindBit(kind);
        }
        return kinds;
    }

    void event(const sim::TraceEvent& e) override
    {
        std::ostringstream line;
        line << e.time << ' ' << sim::traceKindName(e.kind) << ' ' << e.source << ' ' << e.name << ' ' << e.address
             << ' ' << e.value << '/' << e.width << ' ' << e.text;
        life_.events.push_back(line.str());
        if (e.kind == TraceKind::Phase && (e.text == "DATA IN" || e.text == "DATA OUT")) inData_ = true;
        if (e.kind == TraceKind::Phase && e.text == "STATUS") inData_ = false;
        if (every_ == 0 || !inData_ || e.kind != TraceKind::RegisterRead || ++reads_ % every_ != 0) return;
        if (reads_ == every_) {
            hunt();
        } else if ((reads_ / every_) % 2 == 0) {
            look("read");
        } else {
            const sim::SimTime delay = static_cast<sim::SimTime>((reads_ * 37) % 700);
            machine_.clock().scheduleIn(delay, [this] { look("event"); });
        }
    }

private:
    bool reqUp() { return (bus_.signals() & sim::scsi::signal::REQ) != 0; }

    // Stalls a nanosecond at a time, looking each time, until REQ rises (false: it did not
    // within a few byte times, as when a full buffer holds the target).
    bool nextRise()
    {
        bool was = reqUp();
        for (int ns = 0; ns < 5000; ++ns) {
            machine_.stall(1);
            const bool up = reqUp();
            if (up && !was) return true;
            was = up;
        }
        return false;
    }

    // Looks exactly on each edge of a byte's handshake (and a nanosecond either side) with
    // nothing looking in between, so that a burst running since that byte's REQ is settled
    // right there: the byte time is measured from two REQs seen one nanosecond apart, and the
    // next REQ, a byte time after the last one seen, begins the burst the look lands in.
    void hunt()
    {
        const sim::SimTime ack = sim::boards::chip5380::kDmaAckDelay;
        const sim::SimTime reqOff = ack + sim::scsi::TargetOptions{}.reqReleaseDelay;
        const sim::SimTime ackOff = reqOff + sim::boards::chip5380::kDmaAckRelease;
        if (!nextRise()) return;
        const sim::SimTime first = machine_.clock().now();
        if (!nextRise()) return;
        const sim::SimTime byteTime = machine_.clock().now() - first;
        for (sim::SimTime edge : {ack, reqOff, ackOff, byteTime, byteTime + ack}) {
            for (sim::SimTime skew : {-1, 0, 1}) {
                if (!nextRise()) return;
                machine_.stall(byteTime + edge + skew);
                look("edge");
            }
        }
        // The same edges seen by an event queued before the next byte's REQ: a burst that
        // begins there must end before it, or the event would run in the wrong order
        // against the handshake's own.
        for (sim::SimTime edge : {ack, reqOff, ackOff, byteTime}) {
            for (sim::SimTime skew : {-1, 0, 1}) {
                if (!nextRise()) return;
                machine_.clock().scheduleIn(byteTime + edge + skew, [this] { look("queued"); });
                machine_.stall(byteTime + edge + skew + 1);
            }
        }
    }

    void look(const char* how)
    {
        const std::uint16_t lines = bus_.signals();
        const bool req = (lines & sim::scsi::signal::REQ) != 0;
        const bool ack = (lines & sim::scsi::signal::ACK) != 0;
        life_.linesSeen[(req ? 2 : 0) + (ack ? 1 : 0)] = true;
        std::ostringstream line;
        line << machine_.clock().now() << ' ' << how << ' ' << lines << ' ' << unsigned{bus_.data()};
        life_.probes.push_back(line.str());
    }

    sim::Machine& machine_;
    sim::scsi::ScsiBus& bus_;
    Life& life_;
    unsigned every_;
    bool inData_ = false;
    unsigned reads_ = 0;
};

enum class Direction { Read, Write };

struct Case {
    const char* name;
    std::optional<std::uint32_t> stopEarly;
    std::uint32_t disconnectEvery = 0;
    std::optional<sim::scsi::RetryFault> retry;
    sim::SimTime mediaByteTime = 0;  // 0: the usual disk, whose media outrun the handshake
    std::optional<std::uint32_t> reqStuckAt;  // data byte after whose ACK REQ stays up
};

constexpr std::uint32_t kLba = 40;
constexpr std::uint16_t kBlocks = 32;  // 16 KB: 128 host-buffer blocks
constexpr std::uint32_t kBytes = kBlocks * 512u;

Life live(unsigned kind, Direction direction, const Case& c, bool bursts, unsigned probeEvery)
{
    Life life;
    Rig rig;
    rig.addBoard(boardOfKind(kind));
    rig.bus().allowBursts(bursts);
    sim::scsi::TargetOptions options;
    options.disconnectEveryBytes = c.disconnectEvery;
    sim::scsi::TargetFaults faults;
    faults.stopEarly = c.stopEarly;
    faults.retryData = c.retry;
    if (c.reqStuckAt) {
        faults.reqStuck = sim::scsi::ReqStuckFault{
            direction == Direction::Read ? sim::scsi::BusPhase::DataIn : sim::scsi::BusPhase::DataOut, *c.reqStuckAt};
    }
    sim::scsi::Timing timing = sim::scsi::Timing::disk();
    if (c.mediaByteTime != 0) timing.perByteTime = c.mediaByteTime;
    rig.addDisk(0, 0, 0, options, faults, {}, timing);
    rig.load();
    rig.inquire(0);
    rig.execute(noData(cdb::testUnitReady()));

    Recorder recorder(rig.machine(), rig.bus(), life, probeEvery);
    rig.machine().trace().addSink(recorder);
    const std::uint64_t eventsBefore = rig.machine().clock().eventsRun();
    const Bytes written = pattern(kBytes, kind * 10 + (c.stopEarly ? 1 : 0));
    const sim::port::Completion done = direction == Direction::Read
                                           ? rig.execute(dataIn(cdb::read10(kLba, kBlocks), kBytes))
                                           : rig.execute(dataOut(cdb::write10(kLba, kBlocks), written));
    rig.machine().trace().removeSink(recorder);

    life.eventsRun = rig.machine().clock().eventsRun() - eventsBefore;
    life.srbStatus = done.srbStatus;
    life.scsiStatus = done.scsiStatus;
    life.transferred = done.dataTransferLength;
    life.data = direction == Direction::Read ? done.data : rig.diskBytes(0, kLba, kBlocks);
    life.completedAt = done.time;
    life.endedAt = rig.machine().clock().now();
    const sim::scsi::TargetStats& stats = rig.target(0).stats();
    std::ostringstream target;
    target << stats.selections << ' ' << stats.commands << ' ' << stats.commandsCompleted << ' '
           << stats.commandsDropped << ' ' << stats.disconnects << ' ' << stats.reselections << ' '
           << stats.messagesIn.size() << ' ' << stats.messagesOut.size();
    life.target = target.str();
    life.disk = rig.diskBytes(0, kLba, kBlocks);
    EXPECT_EQ(rig.machine().trace().guestErrors(), 0u);
    return life;
}

void expectSameLife(const Life& bursts, const Life& perByte)
{
    EXPECT_EQ(bursts.srbStatus, perByte.srbStatus);
    EXPECT_EQ(bursts.scsiStatus, perByte.scsiStatus);
    EXPECT_EQ(bursts.transferred, perByte.transferred);
    EXPECT_EQ(bursts.data, perByte.data);
    EXPECT_EQ(bursts.disk, perByte.disk);
    EXPECT_EQ(bursts.completedAt, perByte.completedAt);
    EXPECT_EQ(bursts.endedAt, perByte.endedAt);
    EXPECT_EQ(bursts.target, perByte.target);
    EXPECT_EQ(bursts.probes, perByte.probes);
    ASSERT_EQ(bursts.events.size(), perByte.events.size());
    for (std::size_t i = 0; i < bursts.events.size(); ++i) {
        ASSERT_EQ(bursts.events[i], perByte.events[i]) << "event " << i << " of " << bursts.events.size();
    }
}

const Case kCases[] = {
    {"whole transfer", std::nullopt},
    {"stop inside a block", 1000},
    {"stop on a block boundary", 1024},
    {"stop one byte before a block ends", 1151},
    {"disconnect every 4 KB", std::nullopt, 4096},
    {"retry from a saved pointer", std::nullopt, 0, sim::scsi::RetryFault{2048, 3072}},
    // Read ahead while disconnected goes at the bus's pace, then the media's slower one.
    {"disconnect every 4 KB from slow media", std::nullopt, 4096, std::nullopt, 1500},
    {"disconnect inside a block from slow media", std::nullopt, 1000, std::nullopt, 1500},
    {"retry from a pointer inside a block", std::nullopt, 0, sim::scsi::RetryFault{2000, 3000}},
    {"REQ stuck inside a block", std::nullopt, 0, std::nullopt, 0, 300},
};

class BurstTest : public ::testing::TestWithParam<std::tuple<unsigned, Direction>> {};

TEST_P(BurstTest, EveryLifeIsTheSameWithAndWithoutBursts)
{
    const auto [kind, direction] = GetParam();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Life bursts = live(kind, direction, c, true, 0);
        const Life perByte = live(kind, direction, c, false, 0);
        expectSameLife(bursts, perByte);
        EXPECT_LT(bursts.eventsRun * 3, perByte.eventsRun) << "the bursts took the place of most handshake events";
        if (c.name == kCases[0].name) {
            EXPECT_EQ(bursts.srbStatus, SRB_STATUS_SUCCESS);
            EXPECT_EQ(bursts.transferred, kBytes);
            EXPECT_EQ(bursts.data, direction == Direction::Read ? bursts.disk : pattern(kBytes, kind * 10));
        }
    }
}

TEST_P(BurstTest, LookingAtTheBusInTheMiddleOfABurstSeesWhatThePerByteHandshakeShows)
{
    const auto [kind, direction] = GetParam();
    std::array<bool, 4> seen{};
    for (unsigned every : {3u, 7u, 11u}) {
        for (const Case& c : {kCases[0], kCases[1], kCases[6]}) {
            SCOPED_TRACE(std::string(c.name) + ", probe every " + std::to_string(every) + " reads");
            const Life bursts = live(kind, direction, c, true, every);
            const Life perByte = live(kind, direction, c, false, every);
            expectSameLife(bursts, perByte);
            EXPECT_FALSE(bursts.probes.empty());
            for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = seen[i] || bursts.linesSeen[i];
        }
    }
    // Each step of a byte's handshake was caught: REQ/ACK as 00, 01, 10 and 11.
    EXPECT_EQ(seen, (std::array<bool, 4>{true, true, true, true}));
}

INSTANTIATE_TEST_SUITE_P(BoardKindsAndDirections, BurstTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u),
                                            ::testing::Values(Direction::Read, Direction::Write)),
                         [](const auto& info) {
                             return "kind" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Direction::Read ? "Read" : "Write");
                         });

}  // namespace
}  // namespace v520xtest
