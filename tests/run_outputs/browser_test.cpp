// A run's pictures as a person sees them: voksim writes the timeline page and the waveform
// of checked-in scenarios, headless Chromium loads the page, and the test reads the DOM the
// page's script left: every request of the report drawn once, in its unit's lane, with its
// outcome; and, through a probe page that holds the page in a frame (page_probe.html), what
// shows on the screen: the verdict and description, the window it opens on, bars wide
// enough to see and labelled, one colour per meaning, axis labels inside the picture.
// Screenshots of the pages and of the waveform stay in this build folder (artefacts/). The
// waveform is read back strictly, as a viewer would.
#include "vcd_file.h"
#include "voksim_runs.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace runoutputs {
namespace {

namespace fs = std::filesystem;

// Runs voksim on a checked-in scenario, opens the HTML it wrote in headless Chromium, and compares
// what the browser returns with the JSON report or the scenario file. One route is runScenario
// followed by a DOM dump of the page itself; the other is probePage, which dumps a probe page and
// parses the JSON text found in it. The output folders under artefacts() are named after driver,
// scenario and use, and voksim has to write them before a browser call can load them. The page
// tests first assert that this lookup found a binary, because browser() builds its command line
// from the result.
std::string chromium()
{
    int status = 0;
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::string found = runCommand(std::string("command -v ") + name, status);
        // The shell prints the path with a newline after it, so the text is cut there:
        // "/usr/bin/chromium\n" gives "/usr/bin/chromium". Without a newline, find gives npos and
        // substr keeps the whole text.
        if (status == 0 && !found.empty()) return found.substr(0, found.find('\n'));
    }
    return "";
}

// Headless, as root as well (no sandbox), with a profile of its own so that several tests can
// run browsers at once, and without /dev/shm, which containers keep small; the page's script
// runs before the DOM is written.
std::string browser(const std::string& arguments)
{
    // The process id separates test processes and the counter separates calls within one, giving
    // folders such as 4711-1 and 4711-2.
    static int calls = 0;
    const fs::path profile = artefacts() / "profiles" / (std::to_string(::getpid()) + "-" + std::to_string(++calls));
    fs::create_directories(profile);
    int status = 0;
    std::string out = runCommand(chromium() +
                                     " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars "
                                     "--no-first-run --allow-file-access-from-files --user-data-dir=" +
                                     shellQuoted(profile) + " --virtual-time-budget=5000 " + arguments + " 2>/dev/null",
                                 status);
    fs::remove_all(profile);
    // This check does not stop the test: the output is returned even after a failure, and the
    // caller's own checks run on it.
    EXPECT_EQ(status, 0) << "chromium " << arguments;
    return out;
}

// The paths are worked out before voksim runs, so holding one does not show that the file exists.
struct RunFiles {
    fs::path report, page, vcd;
};

// `use` keeps apart the folders of tests that run the same scenario at the same time.
RunFiles runScenario(const std::string& driver, const std::string& name, const std::string& use)
{
    const fs::path dir = artefacts() / (driver + "-" + name + "-" + use);
    RunFiles files{dir / "report.json", dir / "timeline.html", dir / "bus.vcd"};
    int status = 0;
    runVoksim(driver + "/" + name, dir,
              "--report " + shellQuoted(files.report) + " --html " + shellQuoted(files.page) + " --vcd " +
                  shellQuoted(files.vcd),
              status);
    // Suits only scenarios that end with exit 0. A run that is meant to fail goes through
    // probePage, which hands the exit status back instead.
    EXPECT_EQ(status, 0) << driver << "/" << name;
    return files;
}

// Builds from the report the lane name expected in the page's data-lane. Prefixes are put in front
// one after the other, so the adapter comes first: adapter 1, path 2, target 3, lun 0 gives
// "adapter 1 path 2 target 3 lun 0". An adapter or path that is 0 or absent is left out, while
// target and lun are written even when 0.
std::string laneOf(const nlohmann::json& request)
{
    std::string lane =
        "target " + std::to_string(request.value("target", 0)) + " lun " + std::to_string(request.value("lun", 0));
    if (request.value("path", 0) != 0) lane = "path " + std::to_string(request.value("path", 0)) + " " + lane;
    if (request.value("adapter", 0) != 0) lane = "adapter " + std::to_string(request.value("adapter", 0)) + " " + lane;
    return lane;
}

// Gives the expected data-outcome. The lookup compares text, so the case of the hex digits counts.
// A code outside the table gives something like "status 0x05", which requestTag cannot capture
// because it takes only lower-case letters and hyphens; a scenario that ends with a new code needs
// an entry here.
std::string outcomeOf(const nlohmann::json& request)
{
    if (!request.contains("srbStatus")) return "never-completed";
    static const std::map<std::string, std::string> outcomes = {{"0x01", "success"},
                                                                {"0x02", "aborted"},
                                                                {"0x04", "error"},
                                                                {"0x0A", "selection-timeout"},
                                                                {"0x0E", "bus-reset"}};
    auto found = outcomes.find(request["srbStatus"].get<std::string>());
    return found == outcomes.end() ? "status " + request["srbStatus"].get<std::string>() : found->second;
}

struct Drawn {
    // Offset of the element's tag in the dumped DOM text, compared with the offsets of the lane
    // tags to find the lane around it.
    std::size_t position;
    std::string lane;
    std::string outcome;
};

// The parameter is a driver and a scenario name, which together form the path under scenarios/.
class TimelinePage : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(TimelinePage, EveryRequestIsDrawnOnceInItsLaneWithItsOutcome)
{
    ASSERT_FALSE(chromium().empty()) << "headless Chromium is needed (scripts/deps.sh installs it)";
    const auto [driver, name] = GetParam();
    const RunFiles files = runScenario(driver, name, "page");
    const nlohmann::json report = nlohmann::json::parse(readFile(files.report));
    const std::string page = readFile(files.page);
    // Searches the file as written, before the script has changed anything. A url( counts only in
    // front of http: or https:, so an inner reference such as url(#plot) passes.
    static const std::regex fetches(R"re((src|href)\s*=\s*"|url\(\s*['"]?https?:|@import|fetch\(|XMLHttpRequest)re");
    EXPECT_FALSE(std::regex_search(page, fetches)) << "the page loads nothing: no sources, links, imports or requests";

    const std::string dom = browser("--dump-dom " + shellQuoted("file://" + files.page.string()));
    // Fatal, because without the script's drawing the checks below would only repeat the same
    // failure for each request.
    ASSERT_NE(dom.find("data-ready=\"1\""), std::string::npos) << "the page's script did not run";
    EXPECT_NE(dom.find("<g class=\"axis\" id=\"axis\" clip-path=\"url(#plot)\"><line"), std::string::npos)
        << "the script draws the time axis";

    // The unit lanes in the order drawn, and each request's element.
    std::vector<std::pair<std::size_t, std::string>> lanes;
    // The pattern follows the attribute order and spacing of the page's markup, so a change there
    // must be made here too.
    static const std::regex laneTag(R"re(<g class="lane unit-lane" data-lane="([^"]*)">)re");
    // Matches come in text order with offsets counted from the start of the DOM. That leaves
    // `lanes` sorted and comparable with the requests' offsets, as the backward search below
    // needs.
    for (auto m = std::sregex_iterator(dom.begin(), dom.end(), laneTag); m != std::sregex_iterator(); ++m) {
        lanes.emplace_back(static_cast<std::size_t>(m->position()), (*m)[1]);
    }
    // A multimap, so that a request drawn twice is counted twice; a map would hide the second
    // drawing.
    std::multimap<int, Drawn> drawn;
    static const std::regex requestTag(
        R"re(<g class="request [^"]*" data-request="(\d+)" data-lane="([^"]*)" data-outcome="([a-z-]+)")re");
    for (auto m = std::sregex_iterator(dom.begin(), dom.end(), requestTag); m != std::sregex_iterator(); ++m) {
        drawn.emplace(std::stoi((*m)[1]), Drawn{static_cast<std::size_t>(m->position()), (*m)[2], (*m)[3]});
    }
    const nlohmann::json& requests = report["requests"];
    // Catches drawings whose id the report does not have. With requests 1 and 2 and drawings 1, 2
    // and 9, each count below is 1, but 3 differs from 2.
    EXPECT_EQ(drawn.size(), requests.size()) << "one drawing per request, no more";
    for (const nlohmann::json& request : requests) {
        const int id = request["id"].get<int>();
        SCOPED_TRACE("request " + std::to_string(id));
        // Fatal, because the next line dereferences what find returns.
        ASSERT_EQ(drawn.count(id), 1u);
        const Drawn& d = drawn.find(id)->second;
        EXPECT_EQ(d.lane, laneOf(request));
        EXPECT_EQ(d.outcome, outcomeOf(request));
        // It stands inside its lane's group: the last lane opened before it.
        auto lane = std::find_if(lanes.rbegin(), lanes.rend(), [&](const auto& l) { return l.first < d.position; });
        ASSERT_NE(lane, lanes.rend());
        EXPECT_EQ(lane->second, laneOf(request));
    }

    const fs::path png = artefacts() / (std::string(driver) + "-" + name + ".png");
    // A picture left by an earlier run would satisfy the existence check below.
    fs::remove(png);
    browser("--window-size=1400,700 --screenshot=" + shellQuoted(png) + " " +
            shellQuoted("file://" + files.page.string()));
    ASSERT_TRUE(fs::exists(png));
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(readFile(png).substr(1, 3), "PNG");
}

// What the probe saw of the page, and voksim's exit status for the run.
struct Probed {
    nlohmann::json seen;
    // Stays -1 when voksim did not exit by itself, for example when a signal ended it.
    int exitStatus = -1;
};

// Runs the scenario and loads the probe with the page's address behind the '#', then reads the
// JSON the probe left in its pre element. The exit status is passed on unchecked, since a failing
// run is a valid subject here. If the element is missing, the failure is recorded and `seen` stays
// null.
Probed probePage(const std::string& driver, const std::string& name)
{
    const fs::path dir = artefacts() / (driver + "-" + name + "-probe");
    const fs::path page = dir / "timeline.html";
    int status = 0;
    runVoksim(driver + "/" + name, dir, "--report /dev/null --html " + shellQuoted(page), status);
    Probed probed;
    // `status` is a wait status, not an exit code: on Linux, exit 1 arrives as 256 and has to be
    // decoded.
    probed.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const fs::path probe = fs::path(RUN_OUTPUTS_SOURCE_DIR) / "tests" / "run_outputs" / "page_probe.html";
    const std::string dom =
        browser("--dump-dom " + shellQuoted("file://" + probe.string() + "#file://" + page.string()));
    std::smatch found;
    // Stopping at the next '<' is enough, because a '<' inside the text is written as &lt; in the
    // dumped DOM.
    static const std::regex probeText(R"re(<pre id="probe">([^<]*)</pre>)re");
    if (!std::regex_search(dom, found, probeText)) {
        ADD_FAILURE() << "the probe wrote nothing";
        return probed;
    }
    std::string text = found[1];
    // The ampersand must come last. The text "&amp;lt;" stands for "&lt;"; decoding &amp; first
    // would turn it into "<".
    for (const auto& [entity, character] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // Going on one past the replaced character keeps a newly made '&' from being read as the
        // start of another entity.
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    }
    probed.seen = nlohmann::json::parse(text);
    EXPECT_FALSE(probed.seen.contains("error")) << probed.seen.value("error", "");
    return probed;
}

// Reads the scenario's own file, so the page is compared with the input and not with another
// output of the run. A missing description gives empty text, the same default the test uses for
// the page.
std::string scenarioDescription(const std::string& driver, const std::string& name)
{
    return nlohmann::json::parse(readFile(fs::path(RUN_OUTPUTS_SOURCE_DIR) / "scenarios" / driver / (name + ".json")))
        .value("description", "");
}

// One colour per meaning, the legend's: every bar, mark and phase band is drawn in the colour
// the legend gives its meaning, and no two meanings look alike.
void expectOneColourPerMeaning(const nlohmann::json& colours)
{
    std::map<std::string, std::string> legend;
    for (const nlohmann::json& entry : colours["legend"]) {
        // emplace keeps an existing entry, so a key listed twice is compared with the colour it
        // had first.
        const auto [at, added] = legend.emplace(entry["key"], entry["colour"]);
        EXPECT_EQ(at->second, entry["colour"].get<std::string>())
            << "the legend shows " << entry["key"] << " in two colours";
    }
    // The legend turned round, from colour to key. If two keys share a colour, the second emplace
    // adds nothing and `at` points to the first key, which the message then names. Colours are
    // compared as text.
    std::map<std::string, std::string> meaningOf;
    for (const auto& [key, colour] : legend) {
        const auto [at, added] = meaningOf.emplace(colour, key);
        EXPECT_TRUE(added) << key << " and " << at->second << " share the colour " << colour;
    }
    for (const nlohmann::json& drawn : colours["drawn"]) {
        // A key that is not a string becomes empty text, so it is reported by the check below
        // instead of get throwing.
        const std::string key = drawn["key"].is_string() ? drawn["key"].get<std::string>() : "";
        // Fatal, because legend[key] would insert an empty colour for an unknown key. It leaves
        // only this function; the calling test goes on.
        ASSERT_TRUE(legend.count(key)) << drawn["what"] << " is drawn in a colour the legend does not explain (" << key
                                       << ")";
        EXPECT_EQ(drawn["colour"], legend[key]) << drawn["what"] << " (" << key << ")";
    }
}

TEST_P(TimelinePage, OpensOnTheRequestsWithEveryBarVisibleLabelledAndInTheLegendsColour)
{
    ASSERT_FALSE(chromium().empty()) << "headless Chromium is needed (scripts/deps.sh installs it)";
    const auto [driver, name] = GetParam();
    const Probed probed = probePage(driver, name);
    const nlohmann::json& seen = probed.seen;
    ASSERT_EQ(seen.value("ready", ""), "1") << "the page's script did not run";

    // Ties the sentence to the exit status of the same run. Scenarios in this suite must therefore
    // complete all their requests and fire no contract check.
    EXPECT_EQ(seen.value("verdict", ""),
              "exit " + std::to_string(probed.exitStatus) + ": every request completed, no contract check fired");
    EXPECT_EQ(seen.value("description", ""), scenarioDescription(driver, name));

    const double left = seen["plot"]["left"], right = seen["plot"]["right"];
    const nlohmann::json& bars = seen["bars"];
    ASSERT_FALSE(bars.empty());
    // Each starts at the opposite edge, so the first bar replaces both.
    double first = right, last = left;
    for (const nlohmann::json& b : bars) {
        SCOPED_TRACE("request " + std::to_string(b["id"].get<int>()));
        first = std::min(first, b["bar"]["left"].get<double>());
        last = std::max(last, b["bar"]["right"].get<double>());
        // The minimum holds however short the request was, so a bar's width alone need not tell
        // its duration; the tooltip has to.
        EXPECT_GE(b["bar"]["width"].get<double>(), 27.5) << "too narrow to see or to click";
        EXPECT_NE(b["title"].get<std::string>().find("(took "), std::string::npos) << "the tooltip gives the real time";
        const std::string shown = b["text"];
        // Either the full label or the short form is accepted: request 7 may show its label or
        // "#7".
        EXPECT_TRUE(shown == b["label"].get<std::string>() || shown == "#" + std::to_string(b["id"].get<int>()))
            << "labelled '" << shown << "'";
        // The limit is the nearer of the bar's end and the plot's end. For a bar ending at 1200 in
        // a plot ending at 1100, the text must end by 1100.5.
        EXPECT_LE(b["textBox"]["right"].get<double>(), std::min(b["bar"]["right"].get<double>(), right) + 0.5)
            << "the label runs off its bar";
    }
    // The requests fill the picture: from its left edge to (nearly) its right edge, all inside.
    const double plot = right - left;
    // With a plot from 100 to 1100, the first bar must start between 99.5 and 150, and the last
    // must end between 1000 and 1100.5.
    EXPECT_GE(first, left - 0.5);
    EXPECT_LE(first, left + 0.05 * plot) << "the page does not open on the requests";
    EXPECT_LE(last, right + 0.5) << "a bar runs off the right edge";
    EXPECT_GE(last, right - 0.1 * plot) << "the page does not open on the requests";

    // Labels are held to the svg's box, not the plot's: one may reach past the plot's edge but not
    // out of the picture.
    for (const nlohmann::json& label : seen["axis"]) {
        EXPECT_GE(label["box"]["left"].get<double>(), seen["svg"]["left"].get<double>()) << label["text"];
        EXPECT_LE(label["box"]["right"].get<double>(), seen["svg"]["right"].get<double>())
            << label["text"] << " is cut off";
    }
    expectOneColourPerMeaning(seen["colours"]);

    // The run's start is folded behind one button, which shows the whole run.
    if (seen["unfold"].is_string()) {
        EXPECT_NE(seen["unfold"].get<std::string>().find("folded"), std::string::npos);
        // rfind with position 0 can match only at the start, so this asks whether the window's
        // text begins at 0 ns.
        EXPECT_EQ(seen["unfolded"]["window"].get<std::string>().rfind("0 ns to ", 0), 0u) << seen["unfolded"]["window"];
        EXPECT_FALSE(seen["unfolded"]["shown"].get<bool>()) << "the button stays after the whole run is shown";
        // Once the whole run is shown, the time before the first request takes up room, so no bar
        // may touch the left edge.
        for (const nlohmann::json& b : seen["unfolded"]["bars"]) EXPECT_GT(b["bar"]["left"].get<double>(), left);
    } else {
        EXPECT_LT(first, left + 0.05 * plot) << "the run starts with its requests, so nothing is folded";
    }
}

// A run with no requests whose verdict is a failure: the page says so, and says "no requests".
TEST(TimelinePageOfAFailedRun, SaysNoRequestsAndGivesTheExitStatusAndWhy)
{
    ASSERT_FALSE(chromium().empty()) << "headless Chromium is needed (scripts/deps.sh installs it)";
    const Probed probed = probePage("vok7160", "watchdog-stops-a-callback");
    // Fatal, because the verdict expected below is that of a run that ended with 1.
    ASSERT_EQ(probed.exitStatus, 1);
    EXPECT_EQ(probed.seen.value("verdict", ""), "exit 1: 1 contract check fired");
    EXPECT_EQ(probed.seen.value("requestsTable", ""), "P: no requests");
    // Compares the whole array, so a second such text would fail as well.
    EXPECT_EQ(probed.seen["noRequestsLane"], nlohmann::json::array({"no requests"}));
    EXPECT_TRUE(probed.seen["unfold"].is_null()) << "nothing to fold without requests";
    expectOneColourPerMeaning(probed.seen["colours"]);
}

// A scenario added here goes through both parameterised tests, so it needs known outcomes, at
// least one request and a clean verdict.
INSTANTIATE_TEST_SUITE_P(Scenarios, TimelinePage,
                         ::testing::Values(std::pair{"VOK640X", "reset-during-transfers"},
                                           std::pair{"vok520x", "disconnect-read"},
                                           std::pair{"vok7160", "luns-in-flight"},
                                           std::pair{"vok520x", "selection-timeout"}),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique. The pair becomes, for example,
                             // vok520x_disconnect_read.
                             std::string name = std::string(info.param.first) + "_" + info.param.second;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Time of the first change to a value other than 0. A result of 0 also means that the signal did
// not rise at all, which is why callers check for more than 0.
std::uint64_t firstRise(const VcdTrace& signal)
{
    for (const auto& [time, value] : signal.changes) {
        if (value != 0) return time;
    }
    return 0;
}

TEST(Waveform, ABusMasterResetShowsOnRstAndEveryDeclaredSignalMoves)
{
    const RunFiles files = runScenario("VOK640X", "reset-during-transfers", "waveform");
    const VcdFile vcd = parseVcd(readFile(files.vcd));
    // A trace's first entry is its starting value, so a signal that moves has at least two.
    for (const VcdTrace& signal : vcd.signals) {
        EXPECT_GT(signal.changes.size(), 1u) << signal.module << "." << signal.name << " is declared but never driven";
    }
    const VcdTrace& rst = vcd.signal("adapter0_scsi", "RST");
    // The starting value, the assertion and the release. Fatal, because the lines below index all
    // three.
    ASSERT_EQ(rst.changes.size(), 3u);
    EXPECT_EQ(rst.changes[1].second, 1u);
    EXPECT_EQ(rst.changes[2].first - rst.changes[1].first, 25'000u) << "RST is held 25 us";
    // Target 0 was in its data phase (code 4) when RST came, and is off the bus at once.
    const VcdTrace& phase = vcd.signal("adapter0_scsi", "T0_PHASE");
    // `before` ends as the last value set ahead of the reset, and `at` as the value set at that
    // very instant. If the phase does not change then, `at` keeps 99 and the check against 0
    // fails.
    std::uint32_t before = 0, at = 99;
    for (const auto& [time, value] : phase.changes) {
        if (time < rst.changes[1].first) before = value;
        if (time == rst.changes[1].first) at = value;
    }
    EXPECT_EQ(before, 4u);
    EXPECT_EQ(at, 0u);
    EXPECT_GT(firstRise(vcd.signal("adapter0", "MBO")), 0u);
    EXPECT_GT(firstRise(vcd.signal("adapter0", "MBI")), 0u);

    const std::uint64_t reset = rst.changes[1].first;
    const fs::path page = artefacts() / "VOK640X-reset-during-transfers.vcd.html";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the browser opens it. Times are in nanoseconds: the picture runs from 6 ms before the
    // reset to 2 ms after it.
    std::ofstream(page) << vcdPicture(vcd,
                                      "VOK640X reset-during-transfers: bus.vcd; phase codes 1 SELECTION, 2 MESSAGE "
                                      "OUT, 3 COMMAND, 4 DATA IN, 6 STATUS, 7 MESSAGE IN, 8 RESELECTION",
                                      reset - 6'000'000, reset + 2'000'000);
    const fs::path png = artefacts() / "VOK640X-reset-during-transfers.vcd.png";
    fs::remove(png);
    browser("--window-size=1400,330 --screenshot=" + shellQuoted(png) + " " + shellQuoted("file://" + page.string()));
    EXPECT_TRUE(fs::exists(png));
}

TEST(Waveform, A5380BusResetShowsOnRst)
{
    const RunFiles files = runScenario("vok520x", "reset-bus", "waveform");
    const VcdFile vcd = parseVcd(readFile(files.vcd));
    // This driver's RST is traced under bus0. The test asks only that it rises after time 0, not
    // how long it is held.
    EXPECT_GT(firstRise(vcd.signal("bus0", "RST")), 0u);
}

}  // namespace
}  // namespace runoutputs
