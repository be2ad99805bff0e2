// The timeline page as text: what a scenario or a driver writes (labels, descriptions, debug
// prints) reaches the page only as text, never as markup or script.
#include "html_timeline.h"

#include <gtest/gtest.h>

namespace voksim {
namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TimelinePage, ScenarioAndDriverTextIsEscaped)
{
    // Markup is planted in the scenario name, a request label, a violation message and a debug
    // print; the description passed to page() below carries some as well.
    Json report = Json::parse(R"({
        "scenario": "<b>name</b>", "driver": "vok520x", "build": "host",
        "requests": [ { "id": 0, "label": "<script>alert(1)</script>", "target": 0, "lun": 0, "cdb": "12 00 00 00 24 00",
                        "issued": 10, "started": 20, "srbStatus": "0x01", "scsiStatus": "0x00",
                        "dataTransferLength": 36, "bytesMoved": 36, "time": 900 } ],
        "errorLog": [], "violations": [ { "check": "x", "message": "a \"quoted\" <tag> & more", "time": 5 } ],
        "debugLog": [ { "level": 0, "text": "\n</pre><img src=x onerror=alert(2)>\n" } ],
        "simulatedTime": 1000 })");
    const std::string page = HtmlTimeline().page(report, "a <i>described</i> run");
    // The label holds a script tag of its own, so an unescaped label would raise this count to 2.
    EXPECT_EQ(count(page, "<script>"), 1u) << "only the page's own script";
    EXPECT_EQ(count(page, "<img"), 0u);
    EXPECT_EQ(count(page, "<b>"), 0u);
    EXPECT_EQ(count(page, "<i>"), 0u);
    // The zero counts would also hold if the text were dropped, so these searches show that it
    // does arrive, with its special characters escaped.
    EXPECT_NE(page.find("a &lt;i&gt;described&lt;/i&gt; run"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("a &quot;quoted&quot; &lt;tag&gt; &amp; more"), std::string::npos);
    EXPECT_NE(page.find("&lt;/pre&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
}

TEST(TimelinePage, ARequestThatNeverCompletedIsDrawnToTheEndOfTheRun)
{
    // The request has completed set to false and no end time, so its bar has to take its end from
    // simulatedTime.
    Json report = Json::parse(R"({
        "scenario": "hung", "driver": "vok7160", "build": "image",
        "requests": [ { "id": 0, "target": 2, "lun": 1, "issued": 100, "started": 200, "completed": false } ],
        "errorLog": [], "violations": [], "debugLog": [], "simulatedTime": 5000 })");
    const std::string page = HtmlTimeline().page(report);
    EXPECT_NE(page.find("data-request=\"0\" data-lane=\"target 2 lun 1\" data-outcome=\"never-completed\""),
              std::string::npos);
    // Active from its start at 200 to the end of the run at 5000, after being queued from its
    // issue at 100 until 200.
    EXPECT_NE(page.find("class=\"active\" data-t0=\"200\" data-t1=\"5000\""), std::string::npos);
    EXPECT_NE(page.find("class=\"queued\" data-t0=\"100\" data-t1=\"200\""), std::string::npos);
}

}  // namespace
}  // namespace voksim
