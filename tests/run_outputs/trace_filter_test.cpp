// Trace levels: a sink gets only its kinds, and producers can ask whether anyone wants a
// kind before they build an event.
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/trace.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sim {
namespace {

// A sink that keeps just the kind of each event it gets. kinds() reports the mask given at
// construction, and event() does no filtering of its own, so an unwanted event that the trace let
// through would show up in seen.
struct Recorder : TraceSink {
    explicit Recorder(TraceKinds wanted) : wanted(wanted) {}
    void event(const TraceEvent& e) override { seen.push_back(e.kind); }
    TraceKinds kinds() const override { return wanted; }
    TraceKinds wanted;
    std::vector<TraceKind> seen;
};

// Listed by hand: a kind added to TraceKind is covered by the tests below once it is added here
// too.
constexpr TraceKind kEveryKind[] = {TraceKind::RegisterRead, TraceKind::RegisterWrite, TraceKind::Call,
                                    TraceKind::Notification, TraceKind::ErrorLog,      TraceKind::DebugPrint,
                                    TraceKind::Signal,       TraceKind::Phase,         TraceKind::Interrupt,
                                    TraceKind::GuestError,   TraceKind::Device,        TraceKind::Note};

TEST(TraceLevels, EachLevelAddsItsKindsToTheOneBelow)
{
    struct Case {
        TraceLevel level;
        bool registers, signals;
    } cases[] = {
        {TraceLevel::Events, false, false}, {TraceLevel::Registers, true, false}, {TraceLevel::Signals, true, true}};
    for (const Case& c : cases) {
        const TraceKinds kinds = traceLevelKinds(c.level);
        for (TraceKind kind : kEveryKind) {
            const bool isRegister = kind == TraceKind::RegisterRead || kind == TraceKind::RegisterWrite;
            // Register kinds depend on the registers flag and signals on the signals flag; the
            // other kinds are expected at all three levels.
            const bool expected = isRegister ? c.registers : kind == TraceKind::Signal ? c.signals : true;
            EXPECT_EQ((kinds & traceKindBit(kind)) != 0, expected)
                << traceKindName(kind) << " at level " << static_cast<int>(c.level);
        }
    }
}

TEST(TraceLevels, SinksGetOnlyTheirKindsAndWantsFollowsTheSinks)
{
    Trace trace;
    // With no sink added there is nobody to want a kind.
    EXPECT_FALSE(trace.wants(TraceKind::Phase));
    Recorder phases(traceKindBit(TraceKind::Phase));
    Recorder everything(kAllTraceKinds);
    trace.addSink(phases);
    EXPECT_TRUE(trace.wants(TraceKind::Phase));
    EXPECT_FALSE(trace.wants(TraceKind::Signal)) << "no sink takes signals: producers skip building them";
    trace.addSink(everything);
    EXPECT_TRUE(trace.wants(TraceKind::Signal));
    // One event of each listed kind goes out, so the phase sink must end with one entry and the
    // other sink with as many as the table has.
    for (TraceKind kind : kEveryKind) trace.emit({0, kind, "", "", 0, 0, 0, ""});
    EXPECT_EQ(phases.seen, std::vector<TraceKind>{TraceKind::Phase});
    EXPECT_EQ(everything.seen.size(), std::size(kEveryKind));
    trace.removeSink(everything);
    EXPECT_FALSE(trace.wants(TraceKind::Signal)) << "removing a sink takes its kinds away";
    EXPECT_TRUE(trace.wants(TraceKind::Phase));
}

TEST(TraceLevels, TheJsonWriterCountsWhatItWrote)
{
    std::ostringstream out;
    JsonLinesWriter writer(out, traceLevelKinds(TraceLevel::Events));
    Trace trace;
    trace.addSink(writer);
    // The Events mask leaves out the register read and the signal, so of these four events the
    // ones at 20 and 40 are written.
    trace.emit({10, TraceKind::RegisterRead, "port", "ScsiPortReadRegisterUchar", 0x330, 1, 1, ""});
    trace.emit({20, TraceKind::Phase, "bus0", "phase", 0, 0, 0, "SELECTION"});
    trace.emit({30, TraceKind::Signal, "bus0", "BSY", 0, 1, 1, ""});
    trace.emit({40, TraceKind::Interrupt, "irq", "IRQ5", 5, 1, 1, ""});
    EXPECT_EQ(writer.events(), 2u);
    // Address, value and width are missing from the phase line, where they are 0, and text is
    // missing from the interrupt line, where it is empty.
    EXPECT_EQ(out.str(),
              "{\"time\":20,\"kind\":\"phase\",\"source\":\"bus0\",\"name\":\"phase\",\"text\":\"SELECTION\"}\n"
              "{\"time\":40,\"kind\":\"interrupt\",\"source\":\"irq\",\"name\":\"IRQ5\",\"address\":5,\"value\":1,"
              "\"width\":1}\n");
}

}  // namespace
}  // namespace sim
