// A report written part by part must be the text the whole report gives when it is written
// at once: the scenario reports are compared byte for byte, and voksim diff and show read them.
#include "list_spool.h"
#include "report_writer.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace voksim {
namespace {

// One report to write, with the name its test case gets; whether a field goes through field() or a
// list call depends on its value's type alone.
struct ReportShape {
    const char* name;
    Json fields;  // in order; an array value is written as a list, entry by entry
};

// Entries that put nesting, escaped characters, a non-ASCII letter, an empty object and an empty
// array inside list items, where indentation and commas are easiest to get wrong.
const Json kEntries =
    Json::array({Json{{"id", 0}, {"cdb", "28 00"}, {"connections", Json::array({Json{{"connected", 5}}})}},
                 Json{{"id", 1}, {"text", "tab\tquote\" ü \n"}, {"empty", Json::object()}, {"none", Json::array()}},
                 Json{{"id", 2}, {"completed", false}}});

class ReportWriterShapes : public testing::TestWithParam<ReportShape> {};

TEST_P(ReportWriterShapes, WrittenAsTheWholeReportIsWritten)
{
    // Both ways of writing a list must give the same text, so each shape runs twice. The flag
    // handed to ReportWriter is true only in the entry-by-entry pass, the one where kept() is
    // checked below.
    for (bool spooled : {false, true}) {
        std::ostringstream written;
        ReportWriter writer(&written, !spooled);
        Json whole = Json::object();
        for (const auto& [name, value] : GetParam().fields.items()) {
            whole[name] = value;
            if (!value.is_array()) {
                writer.field(name, value);
            } else if (spooled) {
                ListSpool spool;
                for (const Json& entry : value) spool.add(entry);
                writer.spooledList(name, spool);
            } else {
                // An empty array makes no item() call: beginList() and endList() follow one
                // another directly, and the text must still match the empty array in the whole
                // report.
                writer.beginList(name);
                for (const Json& entry : value) writer.item(entry);
                writer.endList();
            }
        }
        writer.finish();
        std::ostringstream atOnce;
        // The stream width is the indent that nlohmann's output operator uses, here two spaces.
        // The closing newline is part of what the writer must have produced once finish() returns.
        atOnce << std::setw(2) << whole << "\n";
        EXPECT_EQ(written.str(), atOnce.str()) << (spooled ? "lists spooled" : "lists entry by entry");
        if (!spooled) EXPECT_EQ(writer.kept(), whole);
    }
}

// The lambda makes ReportShape::name part of the test name, so a new shape needs a name that is
// unique in this list and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReportWriterShapes,
    testing::Values(
        ReportShape{"Scalars", Json{{"scenario", "a"}, {"adaptersFound", 1}, {"clean", true}}},
        ReportShape{"EmptyListsAndObjects",
                    Json{{"requests", Json::array()}, {"counters", Json::object()}, {"log", Json::array()}}},
        ReportShape{"NestedField", Json{{"hardware", Json{{"boards", Json::array({Json{{"slot", "0x1000"}}, 3})},
                                                          {"x", Json::object()}}}}},
        ReportShape{"ListsAmongFields", Json{{"scenario", "b"},
                                             {"requests", kEntries},
                                             {"debugLog", Json::array({Json{{"level", 1}}})},
                                             {"simulatedTime", 123456789012}}},
        ReportShape{"ListLast", Json{{"violations", kEntries}}}),
    [](const testing::TestParamInfo<ReportShape>& info) { return info.param.name; });

}  // namespace
}  // namespace voksim
