/*
 * Takes a scenario from an empty simulated machine to a finished report. runScenario sets up the
 * trace sinks, the hardware and the port driver, loads the driver, has issueAndRun submit the
 * requests along the issue plan, then writes the report. Completions flow through RequestEntries
 * into a spool or a vector, depending on whether the whole report is kept. The observers and the
 * stop condition go in before the driver loads, and the entries are finished before their list is
 * written.
 */
#include "runner.h"

#include "issue_order.h"
#include "list_spool.h"
#include "report_writer.h"
#include "request_entries.h"

#include <iostream>

namespace voksim {

namespace {

// Issues the requests by their plan, now that the drivers are initialised: each when the
// clock gets to its time, naming each to `entries`. Returns the stand-in's id of each
// scenario request.
std::vector<std::size_t> issueAndRun(sim::port::PortDriver& port, const Scenario& scenario, RequestEntries& entries)
{
    // Both are indexed by the request's place in the scenario, not in the plan. A portId of 0
    // means nothing until issued[i] is set, since 0 is also the id of the first submission.
    std::vector<std::size_t> portId(scenario.requests.size());
    std::vector<bool> issued(scenario.requests.size());
    sim::Clock& clock = port.machine().clock();
    for (const IssueStep& step : issuePlan(scenario.requests, clock.now())) {
        const std::size_t i = step.request;
        const RequestSpec& entry = scenario.requests[i];
        // A copy, because abortTarget changes meaning below: the scenario holds a request index
        // there, while the port is given its own id.
        sim::port::ClientRequest request = entry.request;
        // A request for an adapter the driver did not find is never issued; the report
        // shows it so, and the run did not succeed.
        const bool unreachable =
            entry.adapter >= port.adapterCount() ||
            (request.abortTarget && issued[*request.abortTarget] && portId[*request.abortTarget] == kNeverIssued) ||
            (entry.issue == IssueKind::WhileOutstanding && portId[entry.whileOutstanding] == kNeverIssued);
        // Recording the request as dealt with lets the refusal spread: if request 0 names an
        // adapter that was not found, an abort of 0, or a request to be issued while 0 is
        // outstanding, finds kNeverIssued there and is dropped too.
        if (unreachable) {
            issued[i] = true;
            portId[i] = kNeverIssued;
            entries.issued(i, kNeverIssued);
            continue;
        }
        if (request.abortTarget) {
            // The reader checked the order for an initialisation of no time; "at" and "after"
            // can change places behind a long one.
            if (!issued[*request.abortTarget]) {
                throw ScenarioError(entry.path + "/abort", "request " + std::to_string(*request.abortTarget) +
                                                               " is issued after this abort (see \"issue\")");
            }
            request.abortTarget = portId[*request.abortTarget];
        }
        // The clock only moves forward. At 500, a step for 800 runs 300 more; a step for 300 is
        // already due and goes out at once.
        if (step.at > clock.now()) port.runFor(step.at - clock.now());
        issued[i] = true;
        portId[i] = entry.issue == IssueKind::WhileOutstanding
                        ? port.submitWhileOutstanding(entry.adapter, request, portId[entry.whileOutstanding])
                        : port.submit(entry.adapter, request);
        // Follows its submit directly, because RequestEntries counts ids in submission order and
        // may already hold a completion that came inside the submit.
        entries.issued(i, portId[i]);
    }
    port.run(scenario.runLimit);
    return portId;
}

}  // namespace

// The absent images are listed before the build, since afterwards a file it created looks like one
// the user had. If the build throws, the listed files are removed, images that were found stay,
// and the bare throw passes on the original exception.
std::unique_ptr<Hardware> buildHardware(const Scenario& scenario, const FamilySystem& family, sim::Machine& machine)
{
    std::vector<std::filesystem::path> missing;
    for (const AdapterSpec& adapter : scenario.adapters) {
        for (const DeviceSpec& device : adapter.devices) {
            std::error_code error;
            if (!std::filesystem::exists(device.config.imagePath, error)) missing.push_back(device.config.imagePath);
        }
    }
    try {
        return family.build(machine);
    } catch (...) {
        for (const std::filesystem::path& image : missing) {
            std::error_code ignored;  // one that cannot be removed stays; the error below says why the run failed
            std::filesystem::remove(image, ignored);
        }
        throw;
    }
}

RunOutcome runScenario(const Scenario& scenario, const FamilySystem& family, const DriverSource& driver,
                       const RunOptions& options)
{
    sim::Machine machine;
    BusActivity bus;
    machine.trace().addSink(bus);
    RunFiles noFiles;
    TraceOutputs outputs(machine, options.files ? *options.files : noFiles, family.vcdSignals());

    std::unique_ptr<Hardware> hardware = buildHardware(scenario, family, machine);
    // The report keeps each buffer's hash, not the buffer, and takes each completion as it
    // comes.
    sim::port::PortSettings settings = scenario.port;
    settings.keepCompletionData = false;
    settings.keepCompletions = false;
    // A report that is only written takes its requests and its debug log aside as the run
    // goes; the page needs the whole report.
    const bool keepReport = options.keepReport || (options.files && options.files->html);
    // Both are engaged exactly when the report is not kept, and their presence picks the path from
    // here on. They are declared before the port and the entries, whose callbacks write into them.
    std::optional<ListSpool> debugLog;
    std::optional<ListSpool> requestsSpool;
    std::vector<Json> requestsKept;
    if (!keepReport) {
        debugLog.emplace();
        requestsSpool.emplace();
    }
    settings.keepDebugLog = !debugLog;
    sim::port::PortDriver port(machine, settings);
    if (debugLog)
        port.observeDebugLog([&debugLog](const sim::port::DebugLogEntry& e) { debugLog->add(debugLogEntryReport(e)); });
    RequestEntries entries(port, scenario, bus, [&](const Json& entry) {
        if (requestsSpool)
            requestsSpool->add(entry);
        else
            requestsKept.push_back(entry);
    });
    bool interrupted = false;
    // The interruption latches: once options.interrupted has returned true it is not asked again.
    // A host I/O failure stops the run without setting it, so the two stay distinguishable in the
    // outcome.
    port.stopWhen([&] {
        if (options.progress) {
            options.progress->step([&] {
                return ProgressFigures{entries.completed(), scenario.requests.size(),
                                       static_cast<std::uint64_t>(machine.clock().now()), entries.bytesMoved()};
            });
        }
        interrupted = interrupted || (options.interrupted && options.interrupted());
        return interrupted || !hardware->hostFailure().empty();
    });
    ULONG status = port.loadDriver(driver.entry(), familyDriverName(scenario.family));
    std::vector<std::size_t> ids = issueAndRun(port, scenario, entries);
    if (options.progress) options.progress->end();
    hardware->flush();
    entries.finish(machine.clock().now());

    RunOutcome outcome;
    outcome.interrupted = interrupted;
    outcome.hostFailure = hardware->hostFailure();
    outcome.adaptersFound = port.adapterCount();
    outcome.driverEntryStatus = status;
    outcome.clean = port.violations().empty() && !port.stopped();
    // One request that was not issued or did not complete is enough to clear the flag.
    // kNeverIssued is tested first because it is no id to ask the port about.
    for (std::size_t id : ids) outcome.clean = outcome.clean && id != kNeverIssued && port.completed(id);

    ReportWriter report(options.report, keepReport);
    report.field("scenario", scenario.name);
    report.field("driver", familyDriverName(scenario.family));
    report.field("build", buildName(scenario.build));
    report.field("hardware", family.describe());
    report.field("driverEntryStatus", hex(status, 8));
    report.field("findAdapterCalls", findAdapterCallsReport(port));
    report.field("adaptersFound", port.adapterCount());
    const ReportEntry item = [&report](const Json& entry) { report.item(entry); };
    if (requestsSpool) {
        report.spooledList("requests", *requestsSpool);
    } else {
        report.beginList("requests");
        for (const Json& entry : requestsKept) report.item(entry);
        report.endList();
    }
    report.beginList("errorLog");
    errorLogReport(port, ids, item);
    report.endList();
    if (debugLog) {
        report.spooledList("debugLog", *debugLog);
    } else {
        report.beginList("debugLog");
        for (const sim::port::DebugLogEntry& e : port.debugLog()) report.item(debugLogEntryReport(e));
        report.endList();
    }
    report.field("counters", countersReport(port));
    report.field("simulatedTime", machine.clock().now());
    report.field("violations", violationsReport(port));
    // If both happened, the interruption is the one reported.
    if (interrupted)
        report.field("stopped", "interrupted");
    else if (!outcome.hostFailure.empty())
        report.field("stopped", "host I/O error on an image file");
    report.finish();

    if (keepReport) outputs.writePage(report.kept(), scenario.description);
    // A trace or waveform that cannot be written is noted in the outcome instead of thrown, so the
    // caller still gets the report.
    try {
        outputs.finish(std::cerr);
    } catch (const OutputError& error) {
        outcome.outputFailure = error.what();
    }
    machine.trace().removeSink(bus);
    outcome.report = std::move(report.kept());
    return outcome;
}

}  // namespace voksim
