// Saved reports read back: compared field by field (voksim diff), judged in one line (the
// verdict of the page, show and JUnit), printed as a table (voksim show) and as JUnit XML.
#include "junit_writer.h"
#include "report_diff.h"
#include "report_table.h"
#include "report_verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace voksim {
namespace {

// Two requests, the second finishing first, as a run reports them in completion order.
Json sampleReport()
{
    // The tests change requests by array position, not by id: position 0 is id 1 and position 1 is
    // id 0. Only id 1 has connections and a data hash. The label of id 0 holds a two-byte
    // character on purpose, which the table test needs to tell columns from bytes.
    return Json::parse(R"({
        "scenario": "sample", "driver": "vok520x", "build": "image",
        "hardware": [ { "adapter": "vok520x", "devices": [ { "id": 2, "timing": { "perByte": 200 } } ] } ],
        "requests": [
          { "id": 1, "label": "read", "target": 2, "lun": 0, "cdb": "28 00 00 00 00 00 00 00 01 00", "issued": 1000, "started": 1000,
            "connections": [ { "connected": 2000, "disconnected": 9000 } ], "order": 0, "srbStatus": "0x01", "scsiStatus": "0x00",
            "dataTransferLength": 512, "bytesMoved": 512, "dataHash": "0x1111", "time": 9500 },
          { "id": 0, "label": "inquiry µs", "target": 2, "lun": 0, "cdb": "12 00 00 00 24 00", "issued": 1000, "started": 1000, "order": 1,
            "srbStatus": "0x01", "scsiStatus": "0x00", "dataTransferLength": 36, "bytesMoved": 36, "time": 12000 } ],
        "errorLog": [], "debugLog": [ { "level": 0, "text": "hello" } ], "counters": { "routines": { "ScsiPortStallExecution": 10 } },
        "simulatedTime": 20000, "violations": [] })");
}

struct DiffCase {
    const char* name;
    std::function<void(Json&)> change;  // made to B
    const char* tolerance;
    // Naming a top-level field here also silences what is nested in it: "counters" covers a
    // changed count under routines.
    std::vector<std::string> ignored;
    std::vector<std::string> fields;  // the fields named, in order
};

class ReportDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(ReportDiff, NamesExactlyTheFieldsThatDiffer)
{
    const DiffCase& c = GetParam();
    Json a = sampleReport(), b = sampleReport();
    c.change(b);
    const std::optional<TimeTolerance> tolerance = TimeTolerance::parse(c.tolerance);
    ASSERT_TRUE(tolerance);
    std::vector<std::string> fields;
    // Fields are gathered in the order reported and compared as a whole list, so an extra, missing
    // or reordered difference fails the case.
    for (const ReportDifference& d : diffReports(a, b, {*tolerance, c.ignored})) fields.push_back(d.field);
    EXPECT_EQ(fields, c.fields);
}

// The build is not compared: a report of the image and one of the host build count as the same
// when nothing else differs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportDiff,
    ::testing::Values(
        DiffCase{"same", [](Json&) {}, "0ns", {}, {}},
        DiffCase{"other_build", [](Json& b) { b["build"] = "host"; }, "0ns", {}, {}},
        // Matched by id: the same requests completing in the other order differ only in "order".
        DiffCase{"completion_order",
                 [](Json& b) {
                     std::swap(b["requests"][0], b["requests"][1]);
                     // After the swap position 0 holds id 0, so the order values are rewritten to
                     // fit the new positions. The differences still come out in the order of A, id
                     // 1 first.
                     b["requests"][0]["order"] = 0;
                     b["requests"][1]["order"] = 1;
                 },
                 "0ns",
                 {},
                 {"requests[id 1 \"read\"].order", "requests[id 0 \"inquiry µs\"].order"}},
        DiffCase{"status_hash_bytes",
                 [](Json& b) {
                     b["requests"][0]["srbStatus"] = "0x04";
                     b["requests"][0]["dataHash"] = "0x2222";
                     // One byte fewer than 36 is reported despite the tolerance of 1s, which
                     // applies to times and not to statuses, hashes or byte counts.
                     b["requests"][1]["bytesMoved"] = 35;
                 },
                 "1s",
                 {},
                 {"requests[id 1 \"read\"].srbStatus", "requests[id 1 \"read\"].dataHash",
                  "requests[id 0 \"inquiry µs\"].bytesMoved"}},
        DiffCase{"time_beyond_tolerance",
                 [](Json& b) {
                     // This time moves by 500 ns, beyond the 450 ns allowed, while simulatedTime
                     // moves by 400 ns and passes. The next case allows the same 400 ns as a
                     // share, since 2% of 20000 is 400.
                     b["requests"][0]["connections"][0]["disconnected"] = 9500;
                     b["simulatedTime"] = 20400;
                 },
                 "450ns",
                 {},
                 {"requests[id 1 \"read\"].connections[0].disconnected"}},
        DiffCase{"time_within_share", [](Json& b) { b["simulatedTime"] = 20400; }, "2%", {}, {}},
        // A setting is not a measured time: no tolerance for it.
        DiffCase{"setting_is_exact",
                 [](Json& b) { b["hardware"][0]["devices"][0]["timing"]["perByte"] = 201; },
                 "1s",
                 {},
                 {"hardware[0].devices[0].timing.perByte"}},
        DiffCase{"request_missing", [](Json& b) { b["requests"].erase(0); }, "0ns", {}, {"requests[id 1 \"read\"]"}},
        DiffCase{"log_and_field_only_in_b",
                 [](Json& b) {
                     // The inner pairs each begin with a string, so the JSON library makes them
                     // one object. It becomes entry 1 of the log, which A lacks, and is reported
                     // by its index alone.
                     b["debugLog"].push_back({{"level", 0}, {"text", "more"}});
                     b["stopped"] = "interrupted";
                 },
                 "0ns",
                 {},
                 {"debugLog[1]", "stopped"}},
        DiffCase{"ignored_field",
                 [](Json& b) { b["counters"]["routines"]["ScsiPortStallExecution"] = 11; },
                 "0ns",
                 {"counters"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDiff, GivesHowFarATimeMoved)
{
    Json a = sampleReport(), b = sampleReport();
    // Position 1 is id 0, whose time was 12000. The distance is B minus A, 10750 - 12000 = -1250
    // ns, so a time that got shorter shows a minus sign.
    b["requests"][1]["time"] = 10750;
    const std::vector<ReportDifference> d = diffReports(a, b, {});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].a, "12000");
    EXPECT_EQ(d[0].b, "10750");
    EXPECT_EQ(d[0].apart, "-1.250 µs");
}

TEST(TimeTolerance, ReadsTimesAndSharesAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool valid;
        std::uint64_t ns;
        double percent;
    };
    // A time is held in nanoseconds and a share in percent, with the other left at 0: 1.5ms is
    // 1500000 ns. Refused are a number without a unit, a unit without a number, a sign, a space
    // before the unit, an unknown unit, a value that is not a number, and 1e30s, which is 1e39 ns
    // and far beyond 64 bits.
    for (const Case& c :
         {Case{"500ns", true, 500, 0}, Case{"2us", true, 2000, 0}, Case{"1.5ms", true, 1'500'000, 0},
          Case{"3s", true, 3'000'000'000, 0}, Case{"0.5%", true, 0, 0.5}, Case{"", false, 0, 0}, Case{"5", false, 0, 0},
          Case{"-1us", false, 0, 0}, Case{"1 us", false, 0, 0}, Case{"us", false, 0, 0}, Case{"1e30s", false, 0, 0},
          Case{"nan%", false, 0, 0}, Case{"2min", false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        const std::optional<TimeTolerance> t = TimeTolerance::parse(c.text);
        ASSERT_EQ(t.has_value(), c.valid);
        // A refused text has no value to look into, and the ASSERT above has already confirmed
        // that refusal was expected.
        if (!t) continue;
        EXPECT_EQ(t->ns, c.ns);
        EXPECT_EQ(t->percent, c.percent);
    }
    const TimeTolerance share = *TimeTolerance::parse("1%");
    // The limit itself is allowed: 1% of 1000 is 10, so 1010 passes and 1011 does not.
    EXPECT_TRUE(share.allows(1000, 1010));
    EXPECT_FALSE(share.allows(1000, 1011));
}

TEST(ReportVerdict, GivesTheExitCodeAndWhy)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool clean;
        int exitCode;
        const char* text;
    };
    // A request counts as never completed when its srbStatus is missing, even if its time is still
    // there. An empty request list is a clean run with a wording of its own.
    for (const Case& c :
         {Case{"clean", [](Json&) {}, true, 0, "every request completed, no contract check fired"},
          Case{"none", [](Json& r) { r["requests"] = Json::array(); }, true, 0, "no requests, no contract check fired"},
          Case{"incomplete", [](Json& r) { r["requests"][0].erase("srbStatus"); }, false, 1,
               "1 of 2 requests never completed"},
          Case{"violations",
               [](Json& r) {
                   // Empty objects are enough, because the verdict expected here depends on how
                   // many violations there are.
                   r["violations"] = Json::array({Json::object(), Json::object()});
               },
               false, 1, "2 contract checks fired"},
          Case{"interrupted",
               [](Json& r) {
                   // With two reasons at once the stop decides the exit code, 130 rather than 1,
                   // and the text gives both, the stop first.
                   r["stopped"] = "interrupted";
                   r["requests"][1].erase("srbStatus");
               },
               false, 130, "stopped: interrupted; 1 of 2 requests never completed"},
          Case{"host_failure", [](Json& r) { r["stopped"] = "host I/O error on an image file"; }, false, 3,
               "stopped: host I/O error on an image file"}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh report, so changes do not add up.
        Json report = sampleReport();
        c.change(report);
        const ReportVerdict v = verdictOf(report);
        EXPECT_EQ(v.clean, c.clean);
        EXPECT_EQ(v.exitCode, c.exitCode);
        EXPECT_EQ(v.text, c.text);
    }
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines inside the text are kept, so the fixed line indexes below hold; a final newline
    // adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where a text starts as a terminal shows it: one column per character, not per byte.
std::size_t columnOf(const std::string& line, const std::string& what)
{
    const std::size_t at = line.find(what);
    if (at == std::string::npos) return std::string::npos;
    std::size_t column = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "inquiry µs" is 11
    // bytes but 10 columns, so text after it would seem one column too far right if bytes were
    // counted.
    for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return column;
}

TEST(ReportTable, OneAlignedRowPerRequestInIdOrder)
{
    Json report = sampleReport();
    // Position 0 is id 1, which now looks unfinished: its row must say "never", and the verdict
    // line counts 1 of 2.
    report["requests"][0].erase("srbStatus");
    report["requests"][0].erase("time");
    const std::vector<std::string> lines = linesOf(reportTable(report));
    ASSERT_GE(lines.size(), 5u);
    // The adapters found are not counted from the hardware list, which has one entry here.
    EXPECT_EQ(lines[0], "sample: vok520x, image build, 0 adapters found, simulated 20.000 µs");
    EXPECT_EQ(lines[1], "exit 1: 1 of 2 requests never completed");
    const std::string& heading = lines[3];
    ASSERT_EQ(heading.rfind("id", 0), 0u);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The id is padded to the two columns of its heading.
    EXPECT_EQ(lines[4].rfind(" 0  inquiry µs", 0), 0u) << "id order: " << lines[4];
    EXPECT_EQ(lines[5].rfind(" 1  read", 0), 0u) << lines[5];
    EXPECT_NE(lines[5].find("never"), std::string::npos);
    // Through "µs" in a label and in the times, every column starts where its heading does.
    EXPECT_EQ(columnOf(lines[4], "target 2"), columnOf(heading, "unit"));
    EXPECT_EQ(columnOf(lines[4], "12 00"), columnOf(heading, "CDB"));
    EXPECT_EQ(columnOf(lines[5], "28 00"), columnOf(heading, "CDB"));
    EXPECT_EQ(columnOf(lines[4], "0x01 success"), columnOf(heading, "SRB status"));
    // Both sides give the column just past the text. The string's size is 10 bytes for 9 columns,
    // as µ takes two bytes, hence the 1 taken off.
    EXPECT_EQ(columnOf(lines[4], "12.000 µs") + std::string("12.000 µs").size() - 1,
              columnOf(heading, "completed") + std::string("completed").size())
        << "times are right-aligned";

    report["requests"] = Json::array();
    // The newlines on both sides require the words to stand on a line of their own.
    EXPECT_NE(reportTable(report).find("\nno requests\n"), std::string::npos);
}

TEST(Junit, AFailedRunIsAFailureWithItsVerdictAndTextIsEscaped)
{
    Json report = sampleReport();
    // The control character has no valid form in XML 1.0, not even as an escape, so a question
    // mark is expected in its place, while the markup characters become entities. The time is in
    // seconds: 20000 ns is 0.000020.
    report["scenario"] = "a <b> & \"c\"\x01";
    report["violations"] = Json::array({Json::object()});
    std::ostringstream out;
    writeJunit(out, "voksim run", {junitCaseOfRun(report)});
    const std::string xml = out.str();
    EXPECT_NE(xml.find("<testsuite name=\"voksim run\" tests=\"1\" failures=\"1\""), std::string::npos) << xml;
    EXPECT_NE(
        xml.find(
            "<testcase classname=\"voksim.run.vok520x\" name=\"a &lt;b&gt; &amp; &quot;c&quot;?\" time=\"0.000020\">"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"1 contract check fired\">"), std::string::npos);
    EXPECT_EQ(xml.find('\x01'), std::string::npos) << "XML admits no control characters";
}

}  // namespace
}  // namespace voksim
