#include "life_touched.h"

#include "life_requests.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace vokfuzz {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr unsigned kSrbStatusTimeout = 0x09;
constexpr unsigned kSrbStatusBusReset = 0x0E;
constexpr unsigned kSrbStatusNoHba = 0x11;
constexpr std::int64_t kSlowNs = 100'000'000;  // a delay that queued commands can add up past a time-out
// The port driver counts a time-out down at its timer ticks: a request of fewer seconds may
// run out before a slow but working command is done.
constexpr unsigned kShortestJudgedTimeout = 3;
// What one command may take on a working adapter and default devices, besides its data:
// seek, rotation, selection and the adapter's own work, with room to spare.
constexpr std::int64_t kCommandBudgetNs = 60'000'000;
constexpr std::int64_t kByteBudgetNs = 400;

struct Life {
    struct Request {
        unsigned adapter = 0, target = 0, lun = 0;
        nlohmann::json function;
        std::int64_t issued = 0;
        std::optional<std::int64_t> started;
        std::int64_t end = kNever;
        unsigned srbStatus = 0, scsiStatus = 0;
        bool completed = false;
        bool byCompleteAll = false;
    };
    std::vector<Request> requests;
};

std::int64_t durationNs(const nlohmann::json& text) { return std::stoll(text.get<std::string>()); }

// A request's function by name, also when the life gives it as a bare code: the driver sees
// only the code, and a reset sent as 0x12 resets the bus as "resetBus" does.
nlohmann::json functionOf(const nlohmann::json& request)
{
    const nlohmann::json function = request.value("function", nlohmann::json("execute"));
    if (!function.is_number()) return function;
    switch (function.get<unsigned>()) {
    case 0x00: return "execute";
    case 0x07: return "shutdown";
    case 0x08: return "flush";
    case 0x12: return "resetBus";
    case 0x13: return "resetDevice";
    default: return function;
    }
}

unsigned statusOf(const nlohmann::ordered_json& outcome, const char* field)
{
    return static_cast<unsigned>(std::stoul(outcome[field].get<std::string>(), nullptr, 16));
}

unsigned srbStatusOf(const nlohmann::ordered_json& outcome) { return statusOf(outcome, "srbStatus") & 0x3F; }

Life readLife(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    Life out;
    const auto& requests = life["requests"];
    const auto& outcomes = report["requests"];
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Life::Request r;
        r.adapter = requests[i].value("adapter", 0u);
        r.target = requests[i]["target"];
        r.lun = requests[i]["lun"];
        r.function = functionOf(requests[i]);
        if (i < outcomes.size()) {
            const auto& outcome = outcomes[i];
            r.issued = outcome["issued"];
            if (outcome.contains("started")) r.started = outcome["started"].get<std::int64_t>();
            r.completed = outcome.value("completed", true);
            if (r.completed) {
                r.end = outcome["time"];
                r.srbStatus = srbStatusOf(outcome);
                r.scsiStatus = statusOf(outcome, "scsiStatus");
                r.byCompleteAll = outcome.value("byCompleteAll", false);
            }
        }
        out.requests.push_back(r);
    }
    return out;
}

// A request that a post of the board ended: one the board runs, not returned by complete-all,
// with an answer the driver does not give on its own (a refusal, a busy mailbox, a time-out,
// an abort's failure, or an error with no target status, which a driver gives for a unit it
// cannot address).
bool answeredByItsOwnPost(const Life::Request& r)
{
    constexpr unsigned kSrbStatusError = 0x04, kSrbStatusBusy = 0x05, kSrbStatusInvalidRequest = 0x06,
                       kSrbStatusTimeout = 0x09, kSrbStatusAbortFailed = 0x03, kSrbStatusNoHba = 0x11;
    const bool boardRuns = r.function == "execute" || r.function == "flush" || r.function == "shutdown";
    if (!boardRuns || !r.completed || r.byCompleteAll) return false;
    switch (r.srbStatus) {
    case kSrbStatusBusy:
    case kSrbStatusInvalidRequest:
    case kSrbStatusTimeout:
    case kSrbStatusAbortFailed:
    case kSrbStatusNoHba: return false;
    case kSrbStatusError: return r.scsiStatus != 0;
    default: return true;
    }
}

class Marker {
public:
    Marker(const Life& life, TouchedRequests& touched) : life_(life), touched_(touched) {}

    template <typename Predicate>
    void outcomeWhere(Predicate predicate, bool data = false, bool falseSuccess = false)
    {
        for (std::size_t i = 0; i < life_.requests.size(); ++i) {
            if (!predicate(life_.requests[i], i)) continue;
            touched_.outcome[i] = true;
            if (data) touched_.data[i] = true;
            if (falseSuccess) touched_.falseSuccess[i] = true;
        }
    }
    void adapter(unsigned a, bool data = false)
    {
        outcomeWhere([a](const Life::Request& r, std::size_t) { return r.adapter == a; }, data);
    }
    void target(unsigned a, unsigned target, bool data = false)
    {
        outcomeWhere([=](const Life::Request& r, std::size_t) { return r.adapter == a && r.target == target; }, data);
    }
    // A reset of the bus at `time`: what was outstanding then, and the next commands of
    // every unit (they answer UNIT ATTENTION).
    void resetAt(unsigned a, std::int64_t time, std::optional<unsigned> target = std::nullopt)
    {
        outcomeWhere([=](const Life::Request& r, std::size_t) {
            return r.adapter == a && (!target || r.target == *target) && r.end >= time;
        });
    }
    // A fault that strikes the board's next `count` posts: those go to the first requests
    // it answered, or to one that ran beside one of those and finished first. A lying post
    // says success whatever happened.
    void firstPosts(unsigned a, unsigned count, bool lying)
    {
        if (count == 0) return;
        std::vector<std::size_t> started;
        for (std::size_t i = 0; i < life_.requests.size(); ++i) {
            if (life_.requests[i].adapter == a && life_.requests[i].started) started.push_back(i);
        }
        std::stable_sort(started.begin(), started.end(), [&](std::size_t x, std::size_t y) {
            return *life_.requests[x].started < *life_.requests[y].started;
        });
        // Only a request the board surely answered with a post of its own uses up one of the
        // posts; the others before it are marked as well, since they may have had one.
        std::size_t posts = 0, firsts = 0;
        while (firsts < started.size() && posts < count) {
            if (answeredByItsOwnPost(life_.requests[started[firsts]])) ++posts;
            ++firsts;
        }
        started.resize(firsts);
        outcomeWhere(
            [&](const Life::Request& r, std::size_t i) {
                if (r.adapter != a || !r.started) return false;
                return std::any_of(started.begin(), started.end(), [&](std::size_t first) {
                    const Life::Request& f = life_.requests[first];
                    return i == first || (*r.started <= f.end && *f.started <= r.end);
                });
            },
            lying, lying);
    }
    // A board stuck from its `starts`-th command on: everything given to it after.
    void fromStart(unsigned a, unsigned starts)
    {
        std::vector<std::int64_t> times;
        for (const Life::Request& r : life_.requests) {
            if (r.adapter == a && r.started) times.push_back(*r.started);
        }
        std::sort(times.begin(), times.end());
        const std::int64_t from = starts < times.size() ? times[starts] : kNever;
        outcomeWhere(
            [=](const Life::Request& r, std::size_t) { return r.adapter == a && (!r.started || *r.started >= from); });
    }

private:
    const Life& life_;
    TouchedRequests& touched_;
};

unsigned countOf(const nlohmann::json& faults, const char* name) { return faults.value(name, 0u); }

bool anySlowDelay(const nlohmann::json& settings, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) {
        return settings.contains(name) && settings[name].is_string() && durationNs(settings[name]) >= kSlowNs;
    });
}

// The posts of a board that say success whatever happened.
unsigned lyingPosts(const nlohmann::json& faults)
{
    const unsigned garbled =
        faults.contains("garbledEntries") ? static_cast<unsigned>(faults["garbledEntries"].size()) : 0;
    return countOf(faults, "completedDespiteStatus") + 2 * countOf(faults, "duplicateCompletion") + garbled;
}

// Faults of the board that each family's adapters can be given.
void markBoard(Marker& mark, unsigned a, const nlohmann::json& board)
{
    const nlohmann::json faults = board.value("faults", nlohmann::json::object());
    // Boards that cannot be initialised, or ignore every command: nothing on them ends well.
    for (const char* dead : {"commandPortStuckBusy", "noReplyByte", "slotConfigNeverReady", "ignoreStart", "neverReady",
                             "resetOkMissing"}) {
        if (faults.value(dead, false)) mark.adapter(a);
    }
    // A board whose hard reset fails is dead from the start when its soft reset fails too
    // (the driver falls back on the hard one); otherwise from its first bus reset or
    // time-out on, which the requests' own marks reach.
    if (faults.value("neverReadyAfterHardReset", false) &&
        (faults.value("neverReadyAfterSoftReset", false) || faults.value("noResetOkAfterSoftReset", false))) {
        mark.adapter(a);
    }
    // What the configuration reply or the slot byte says decides the interrupt and DMA
    // channel the driver reports; another than the board's own leaves it unheard.
    for (const char* setting : {"configurationByte", "dmaChannel", "dmaMask", "interruptMask"}) {
        if (board.contains(setting)) mark.adapter(a);
    }
    const unsigned lying = lyingPosts(faults);
    const unsigned misposted = countOf(faults, "zeroCcbAddress") + countOf(faults, "untranslatableCcbAddress") +
                               countOf(faults, "bogusCode") + countOf(faults, "commandCompleteWithMbi") +
                               countOf(faults, "holdCompletions") +
                               (faults.value("commandCompleteWithNextPost", false) ? 1 : 0);
    mark.firstPosts(a, lying, true);
    mark.firstPosts(a, misposted, false);
    for (const char* list : {"hostStatus", "hostStatuses"}) {
        // The board ends the target's next commands with the host status it is told, having
        // moved what it moved; with status 0 it says only "error", which a driver may take
        // for success.
        for (const auto& entry : faults.value(list, nlohmann::json::array())) mark.target(a, entry["target"], true);
    }
    if (faults.contains("residualOverride")) mark.adapter(a, true);
    if (faults.contains("stuckCommandPort")) mark.fromStart(a, faults["stuckCommandPort"]["afterStarts"]);
    if (faults.contains("mailboxStuckAfterStarts")) mark.fromStart(a, faults["mailboxStuckAfterStarts"]);
    if (faults.contains("scsiResetAt")) mark.resetAt(a, durationNs(faults["scsiResetAt"]));
    for (const auto& time : faults.value("scsiBusResetsAt", nlohmann::json::array())) mark.resetAt(a, durationNs(time));
    // Another initiator holds the bus for as long as it likes from its first attempt on.
    for (const auto& other : board.value("otherInitiators", nlohmann::json::array()))
        mark.resetAt(a, durationNs(other["at"]));

    for (const auto& device : board.value("devices", nlohmann::json::array())) {
        const unsigned target = device["id"];
        const unsigned lun = device["lun"];
        if (device.contains("faults")) {
            mark.outcomeWhere([=](const Life::Request& r, std::size_t) {
                return r.adapter == a && r.target == target && r.lun == lun;
            });
        }
        const nlohmann::json bus = device.value("bus", nlohmann::json::object());
        if (bus.contains("faults")) {
            const auto& f = bus["faults"];
            mark.target(a, target, f.contains("statusOverride") || f.contains("stopEarly"));
        }
        const nlohmann::json timing = device.value("timing", nlohmann::json::object());
        const bool slowBytes = (timing.contains("perByte") && durationNs(timing["perByte"]) > 200) ||
                               (bus.contains("dataByteTime") && durationNs(bus["dataByteTime"]) > 250);
        // A slow unit holds the bus (or the driver, on a board without disconnection) for
        // long enough that what waits behind it may time out.
        if (slowBytes || anySlowDelay(timing, {"access", "commandOverhead", "disconnectThreshold"}) ||
            anySlowDelay(bus, {"selectionResponseDelay", "minDisconnectTime", "midTransferReconnectTime",
                               "reselectionTimeout"})) {
            mark.adapter(a);
        }
    }
}

// More work on the adapter than a request's time-out covers: it may time out queued.
void markBusyAdapters(Marker& mark, const nlohmann::json& life)
{
    std::vector<std::int64_t> budget(life["adapters"].size(), 0);
    for (const auto& request : life["requests"]) {
        budget[request.value("adapter", 0u)] += kCommandBudgetNs + kByteBudgetNs * request.value("length", 0u);
    }
    const auto& requests = life["requests"];
    const std::int64_t tick =
        life["port"].contains("timerTick") ? durationNs(life["port"]["timerTick"]) : 1'000'000'000;
    mark.outcomeWhere([&](const Life::Request& r, std::size_t i) {
        const std::int64_t timeout = requests[i]["timeout"].get<std::int64_t>() * 1'000'000'000;
        return requests[i]["timeout"].get<unsigned>() < kShortestJudgedTimeout || timeout < 3 * tick ||
               budget[r.adapter] > timeout / 2;
    });
}

void markPort(Marker& mark, const nlohmann::json& port, const Life& life, unsigned adapters)
{
    // A configuration supplied to the find-adapter routine may name the wrong interrupt.
    if (port.value("refuseEveryLogicalUnit", false) || port.contains("supplied")) {
        mark.outcomeWhere([](const Life::Request&, std::size_t) { return true; });
    }
    for (const auto& unit : port.value("refuseLogicalUnits", nlohmann::json::array())) {
        const unsigned target = unit["target"], lun = unit["lun"];
        mark.outcomeWhere([=](const Life::Request& r, std::size_t) { return r.target == target && r.lun == lun; });
    }
    // Discovery under refused mappings or an unusable uncached extension may leave an
    // adapter out of service; the port driver then answers its requests itself.
    const bool discoveryMayFail = port.contains("refuseDeviceBase") || port.value("uncachedExtensionFails", false) ||
                                  port.contains("uncachedOffsetInPage");
    if (!discoveryMayFail) return;
    for (unsigned a = 0; a < adapters; ++a) {
        const bool outOfService = std::any_of(life.requests.begin(), life.requests.end(), [a](const Life::Request& r) {
            return r.adapter == a && r.completed && r.srbStatus == kSrbStatusNoHba;
        });
        if (outOfService) mark.adapter(a);
    }
}

bool isStartStopOrRaw(const nlohmann::json& request)
{
    if (!request.contains("cdb") || request["cdb"].empty()) return functionOf(request) == "execute";
    static const unsigned known[] = {0x00, 0x03, 0x12, 0x25, 0x1A, 0x01, 0x10, 0x2F, 0x08, 0x28, 0x0A, 0x2A};
    const unsigned opcode = request["cdb"][0];
    return opcode == 0x1B || std::find(std::begin(known), std::end(known), opcode) == std::end(known);
}

// The 5380 board has no abort of its own: the driver takes a request off the bus by
// resetting it, which returns everything outstanding on the adapter.
bool abortResetsTheBus(const nlohmann::json& life) { return life["driver"] == "vok520x"; }

// A mailbox board answers an abort either by taking the command off the bus or by saying
// it no longer has it, which it says only once it has posted the command's completion;
// unless it is a board that drops the command and says it never had it.
bool answersAbortsTruthfully(const nlohmann::json& board)
{
    return !board.value("faults", nlohmann::json::object()).value("abortLosesCommand", false);
}

// Marks what each request can touch besides itself; returns the requests aborts name.
std::vector<std::size_t> markRequests(Marker& mark, const nlohmann::json& life, const Life& lived)
{
    std::vector<std::size_t> aimed;
    const auto& requests = life["requests"];
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const nlohmann::json& request = requests[i];
        const Life::Request& r = lived.requests[i];
        const nlohmann::json& function = r.function;
        // A plain command that goes wrong touches nothing but itself, which is judged.
        if (function == "execute" && !request.contains(kUncheckedKey) && !isStartStopOrRaw(request)) continue;
        mark.outcomeWhere([i](const Life::Request&, std::size_t j) { return j == i; });
        if (function == "resetBus") {
            mark.resetAt(r.adapter, r.issued);
        } else if (function == "resetDevice") {
            mark.resetAt(r.adapter, r.issued, r.target);
        } else if (function == "abort") {
            if (abortResetsTheBus(life)) mark.resetAt(r.adapter, r.issued);
            aimed.push_back(request["abort"].get<std::size_t>());
        } else if (function == "execute") {
            // A stopped unit, or a command nobody knows what it does, changes the target's
            // answers from then on (on every LUN: one sent to a LUN the target lacks may
            // reach the one it has).
            mark.outcomeWhere(
                [&](const Life::Request& q, std::size_t) {
                    return q.adapter == r.adapter && q.target == r.target && q.end >= r.issued;
                },
                true);
        }
    }
    return aimed;
}

}  // namespace

TouchedRequests touchedRequests(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    const Life lived = readLife(life, report);
    const std::size_t count = lived.requests.size();
    TouchedRequests touched{std::vector<bool>(count, false), std::vector<bool>(count, false),
                            std::vector<bool>(count, false), std::vector<bool>(count, false)};
    Marker mark(lived, touched);
    // A request names an adapter by the order discovery found them in, which need not be
    // the order of the life's boards (nor find them all): which board and devices a
    // request reached is then not known.
    const std::size_t boards = life["adapters"].size();
    if (boards > 1 || report.value("adaptersFound", std::size_t{0}) != boards) {
        const bool lying =
            std::any_of(life["adapters"].begin(), life["adapters"].end(), [](const nlohmann::json& board) {
                return lyingPosts(board.value("faults", nlohmann::json::object())) > 0;
            });
        mark.outcomeWhere([](const Life::Request&, std::size_t) { return true; }, true, lying);
        return touched;
    }
    markPort(mark, life["port"], lived, static_cast<unsigned>(life["adapters"].size()));
    for (unsigned a = 0; a < life["adapters"].size(); ++a) markBoard(mark, a, life["adapters"][a]);
    markBusyAdapters(mark, life);
    const std::vector<std::size_t> aimedByAborts = markRequests(mark, life, lived);
    // The reset after a time-out (seen as the time-out, as the bus reset the timed-out
    // request was returned with, or as a request that never came back) reaches every request
    // then on the adapter and the next command of each unit.
    for (const Life::Request& r : lived.requests) {
        if (r.completed && r.srbStatus != kSrbStatusTimeout && r.srbStatus != kSrbStatusBusReset) continue;
        for (std::size_t j = 0; j < count; ++j) {
            const Life::Request& q = lived.requests[j];
            if (&q != &r && q.adapter == r.adapter && q.end >= r.issued) touched.outcome[j] = true;
        }
    }
    // An aborted request that nothing else reached is still judged, unless its board may
    // have lost it.
    for (std::size_t aimed : aimedByAborts) {
        if (touched.outcome[aimed]) continue;
        if (!abortResetsTheBus(life) && answersAbortsTruthfully(life["adapters"][lived.requests[aimed].adapter])) {
            touched.abortedOnly[aimed] = true;
        } else {
            touched.outcome[aimed] = true;
        }
    }
    return touched;
}

}  // namespace vokfuzz
