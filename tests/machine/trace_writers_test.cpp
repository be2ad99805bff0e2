/*
 * Feeds hand-made events through a Trace into the JSON-lines and VCD writers and checks the text
 * they leave in a string stream. JSON lines are parsed back before they are compared, while the
 * VCD text is compared whole, time stamps included. A writer is attached as a sink before the
 * first event; the VCD writer also takes its signal list at construction and the end time in
 * finish().
 */
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/vcd_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace sim {
namespace {

TraceEvent eventOf(SimTime time, TraceKind kind, std::string name, std::uint64_t address, std::uint32_t value,
                   unsigned width, std::string source = "", std::string text = "")
{
    TraceEvent event;
    event.time = time;
    event.kind = kind;
    event.name = std::move(name);
    event.address = address;
    event.value = value;
    event.width = width;
    event.source = std::move(source);
    event.text = std::move(text);
    return event;
}

TEST(JsonLinesWriter, WritesOneObjectPerLineWithoutEmptyFields)
{
    std::ostringstream out;
    JsonLinesWriter writer(out);
    Trace trace;
    trace.addSink(writer);
    // 0xC9880 comes back as decimal 825472. The value 0 must stay in this line, though the debug
    // print below leaves its zero value out, so being zero is not enough to drop a field.
    trace.emit(eventOf(1440, TraceKind::RegisterRead, "ScsiPortReadRegisterUchar", 0xC9880, 0, 1, "port"));
    trace.emit(eventOf(2000, TraceKind::DebugPrint, "", 0, 0, 0, "port", "V520XStartIo: \"quoted\"\n"));
    // A lone 0xFF byte is not valid UTF-8 and the parser would throw on it; the writer has to put
    // U+FFFD (EF BF BD) in its place.
    trace.emit(eventOf(3000, TraceKind::Note, "", 0, 7, 0, "", std::string("bad \xFF byte")));

    std::istringstream lines(out.str());
    std::vector<nlohmann::json> parsed;
    for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(parsed.size(), 3u);

    EXPECT_EQ(parsed[0], nlohmann::json::parse(R"({"time":1440,"kind":"register-read","source":"port",
        "name":"ScsiPortReadRegisterUchar","address":825472,"value":0,"width":1})"));
    EXPECT_EQ(parsed[1], nlohmann::json::parse(R"({"time":2000,"kind":"debug-print","source":"port",
        "text":"V520XStartIo: \"quoted\"\n"})"));
    EXPECT_EQ(parsed[2]["value"], 7);
    EXPECT_EQ(parsed[2]["text"], "bad \xEF\xBF\xBD byte");
    EXPECT_FALSE(parsed[2].contains("address"));
    // Parsed objects compare equal whatever their key order, so the order is checked on the raw
    // text.
    EXPECT_EQ(out.str().substr(0, 30), R"({"time":1440,"kind":"register-)") << "keys keep their order";
}

TEST(VcdWriter, DrawsDeclaredSignalsAndInterruptLinesAtTheirTimes)
{
    std::ostringstream out;
    {
        // Identifiers follow the declaration order from '!' on, which makes DATA '#' and IRQ10
        // '$'.
        VcdWriter writer(out, {{"BSY", 1}, {"SEL", 1}, {"DATA", 8}, {"IRQ10", 1}});
        Trace trace;
        trace.addSink(writer);
        trace.emit(eventOf(0, TraceKind::Signal, "BSY", 0, 1, 1));
        // This change and the next share time 400 and therefore one "#400" stamp; 0x81 is drawn in
        // full width as b10000001.
        trace.emit(eventOf(400, TraceKind::Signal, "DATA", 0, 0x81, 8));
        trace.emit(eventOf(400, TraceKind::Signal, "SEL", 0, 1, 1));
        trace.emit(eventOf(500, TraceKind::Signal, "SEL", 0, 1, 1));  // no change
        trace.emit(eventOf(600, TraceKind::Signal, "REQ", 0, 1, 1));  // not declared
        trace.emit(eventOf(700, TraceKind::RegisterRead, "BSY", 0, 0, 1));  // not a signal
        trace.emit(eventOf(1200, TraceKind::Interrupt, "IRQ10", 10, 1, 1));
        trace.emit(eventOf(1300, TraceKind::Interrupt, "IRQ11", 11, 1, 1));
        trace.emit(eventOf(2500, TraceKind::Signal, "BSY", 0, 0, 1));
        writer.finish(3000);
    }
    EXPECT_EQ(out.str(),
              "$version vok simulator $end\n"
              "$timescale 1ns $end\n"
              "$scope module sim $end\n"
              "$var wire 1 ! BSY $end\n"
              "$var wire 1 \" SEL $end\n"
              "$var wire 8 # DATA [7:0] $end\n"
              "$var wire 1 $ IRQ10 $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n0!\n0\"\nb00000000 #\n0$\n$end\n"
              "1!\n"
              "#400\nb10000001 #\n1\"\n"
              "#1200\n1$\n"
              "#2500\n0!\n"
              "#3000\n");
}

TEST(VcdWriter, TheBusListCarriesEverySignalOnce)
{
    std::vector<VcdSignal> signals = VcdWriter::scsiBusSignals({10, 15});
    std::vector<std::string> names;
    for (const VcdSignal& s : signals) names.push_back(s.name + ":" + std::to_string(s.width));
    EXPECT_EQ(names, (std::vector<std::string>{"BSY:1", "SEL:1", "RST:1", "ATN:1", "ACK:1", "REQ:1", "MSG:1", "CD:1",
                                               "IO:1", "DATA:8", "IRQ10:1", "IRQ15:1"}));
    std::ostringstream out;
    // A second BSY would give one name two identifiers, so construction must throw.
    signals.push_back({"BSY", 1});
    EXPECT_THROW(VcdWriter(out, signals), std::invalid_argument);
}

}  // namespace
}  // namespace sim
