// The bus itself: wired-OR of the drivers, who is told of a change and when, and the trace.
#include "sim/scsi/bus/scsi_bus.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sim::scsi {
namespace {

// Records the lines at each notification; may react through `onChange`.
struct Probe final : BusParticipant {
    std::vector<std::uint16_t> seen;
    std::function<void(ScsiBus&)> onChange;
    int depth = 0;
    int maxDepth = 0;
    void onBusChange(ScsiBus& bus) override
    {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        seen.push_back(bus.signals());
        if (onChange) onChange(bus);
        --depth;
    }
};

std::vector<std::string> phases(const std::vector<TraceEvent>& events)
{
    std::vector<std::string> out;
    for (const TraceEvent& e : events) {
        if (e.kind == TraceKind::Phase) out.push_back(e.text);
    }
    return out;
}

class BusTest : public ::testing::Test {
protected:
    Clock clock;
    Trace trace;
    ScsiBus bus{clock, trace, "bus0"};
    Probe a, b, c;
    ScsiBus::PortId pa = bus.attach(a, "a");
    ScsiBus::PortId pb = bus.attach(b, "b");
    ScsiBus::PortId pc = bus.attach(c, "c");
};

TEST_F(BusTest, LinesAreTheWiredOrOfEveryDriver)
{
    bus.drive(pa, signal::BSY | signal::ATN, signal::BSY | signal::ATN);
    bus.drive(pb, signal::BSY, signal::BSY);
    bus.driveData(pa, true, 0x80);
    bus.driveData(pb, true, 0x08);
    EXPECT_EQ(bus.signals(), signal::BSY | signal::ATN);
    EXPECT_EQ(bus.data(), 0x88);

    bus.releaseAll(pa);
    EXPECT_EQ(bus.signals(), signal::BSY) << "b still holds BSY";
    EXPECT_EQ(bus.data(), 0x08);
    EXPECT_EQ(bus.drivenBy(pa), 0);
    EXPECT_EQ(bus.drivenBy(pb), signal::BSY);

    bus.driveData(pb, false, 0x55);
    EXPECT_EQ(bus.data(), 0x00) << "released lines read as 0 whatever byte was passed";
}

TEST_F(BusTest, OnlyOtherParticipantsHearOfVisibleChanges)
{
    bus.drive(pa, signal::BSY, signal::BSY);
    EXPECT_TRUE(a.seen.empty());
    EXPECT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(c.seen.size(), 1u);

    // b joins a on BSY: the wired-OR does not change, so nobody is told.
    bus.drive(pb, signal::BSY, signal::BSY);
    bus.drive(pa, signal::BSY, 0);
    EXPECT_TRUE(a.seen.empty());
    EXPECT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(c.seen.size(), 1u);

    bus.drive(pb, signal::BSY, 0);
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(c.seen.size(), 2u);
}

TEST_F(BusTest, ChangeMadeDuringANotificationIsReportedAfterTheRound)
{
    // b answers REQ with ACK from inside its notification, as a chip that handshakes by
    // itself would.
    b.onChange = [&](ScsiBus& bus) {
        if (bus.asserted(signal::REQ) && !bus.asserted(signal::ACK)) bus.drive(pb, signal::ACK, signal::ACK);
    };
    bus.drive(pa, signal::REQ, signal::REQ);

    // Nobody is called from inside another notification.
    EXPECT_EQ(a.maxDepth, 1);
    EXPECT_EQ(b.maxDepth, 1);
    EXPECT_EQ(c.maxDepth, 1);
    // a hears of b's ACK after the round; c is told of both changes; b only of a's REQ.
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0], signal::REQ | signal::ACK);
    EXPECT_EQ(c.seen.size(), 2u);
    EXPECT_EQ(c.seen.back(), signal::REQ | signal::ACK);
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(b.seen[0], signal::REQ);
}

TEST_F(BusTest, TraceShowsSignalsDataAndThePhasesOfAConnection)
{
    testsupport::TraceRecorder rec;
    trace.addSink(rec);
    clock.advance(1000);
    // a arbitrates and selects b; b answers and shows COMMAND, then DATA IN; both let go.
    bus.driveData(pa, true, 0x80);
    bus.drive(pa, signal::BSY, signal::BSY);
    bus.drive(pa, signal::SEL, signal::SEL);
    bus.driveData(pa, true, 0x88);
    bus.drive(pa, signal::BSY, 0);
    bus.drive(pb, signal::BSY, signal::BSY);
    bus.driveData(pa, false, 0);
    bus.drive(pa, signal::SEL, 0);
    bus.drive(pb, signal::CD, signal::CD);
    bus.drive(pb, signal::REQ, signal::REQ);
    bus.drive(pb, signal::REQ, 0);
    bus.drive(pb, signal::CD | signal::IO, signal::IO);  // lines change, no REQ yet
    bus.drive(pb, signal::REQ, signal::REQ);
    bus.drive(pb, signal::All, 0);

    EXPECT_EQ(phases(rec.events),
              (std::vector<std::string>{"ARBITRATION", "SELECTION", "COMMAND", "DATA IN", "BUS FREE"}));
    ASSERT_FALSE(rec.events.empty());
    const TraceEvent& first = rec.events.front();
    EXPECT_EQ(first.kind, TraceKind::Signal);
    EXPECT_EQ(first.name, "DATA");
    EXPECT_EQ(first.width, 8u);
    EXPECT_EQ(first.value, 0x80u);
    EXPECT_EQ(first.time, 1000);
    EXPECT_EQ(first.source, "bus0");
    int bsyEdges = 0;
    for (const TraceEvent& e : rec.events) {
        if (e.kind == TraceKind::Signal && e.name == "BSY") {
            EXPECT_EQ(e.width, 1u);
            ++bsyEdges;
        }
    }
    // BSY: up (a), down (a releases during selection), up (b), down at the end.
    EXPECT_EQ(bsyEdges, 4);
    trace.removeSink(rec);
}

}  // namespace
}  // namespace sim::scsi
