#include "runner.h"

#include "issue_order.h"

#include <iostream>

namespace voksim {

namespace {

// Issues the requests by their plan, now that the drivers are initialised: each when the
// clock gets to its time. Returns the stand-in's id of each scenario request.
std::vector<std::size_t> issueAndRun(sim::port::PortDriver& port, const Scenario& scenario)
{
    std::vector<std::size_t> portId(scenario.requests.size());
    std::vector<bool> issued(scenario.requests.size());
    sim::Clock& clock = port.machine().clock();
    for (const IssueStep& step : issuePlan(scenario.requests, clock.now())) {
        const std::size_t i = step.request;
        const RequestSpec& entry = scenario.requests[i];
        sim::port::ClientRequest request = entry.request;
        // A request for an adapter the driver did not find is never issued; the report
        // shows it so, and the run did not succeed.
        const bool unreachable = entry.adapter >= port.adapterCount() ||
                                 (request.abortTarget && issued[*request.abortTarget] && portId[*request.abortTarget] == kNeverIssued) ||
                                 (entry.issue == IssueKind::WhileOutstanding && portId[entry.whileOutstanding] == kNeverIssued);
        if (unreachable) {
            issued[i] = true;
            portId[i] = kNeverIssued;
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
        if (step.at > clock.now()) port.runFor(step.at - clock.now());
        issued[i] = true;
        portId[i] = entry.issue == IssueKind::WhileOutstanding ? port.submitWhileOutstanding(entry.adapter, request, portId[entry.whileOutstanding])
                                                               : port.submit(entry.adapter, request);
    }
    port.run(scenario.runLimit);
    return portId;
}

}  // namespace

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
    // The report keeps each buffer's hash, not the buffer.
    sim::port::PortSettings settings = scenario.port;
    settings.keepCompletionData = false;
    sim::port::PortDriver port(machine, settings);
    SenseBuffers senseBuffers;
    keepSenseBuffers(port, senseBuffers);
    bool interrupted = false;
    std::uint64_t bytesMoved = 0;
    std::size_t completionsCounted = 0;
    port.stopWhen([&] {
        if (options.progress) {
            options.progress->step([&] {
                const auto& completions = port.completions();
                for (; completionsCounted < completions.size(); ++completionsCounted) {
                    const sim::port::Completion& c = completions[completionsCounted];
                    if (c.srbStatus == SRB_STATUS_SUCCESS || c.srbStatus == SRB_STATUS_DATA_OVERRUN) bytesMoved += c.dataTransferLength;
                }
                return ProgressFigures{completions.size(), scenario.requests.size(), static_cast<std::uint64_t>(machine.clock().now()), bytesMoved};
            });
        }
        interrupted = interrupted || (options.interrupted && options.interrupted());
        return interrupted || !hardware->hostFailure().empty();
    });
    ULONG status = port.loadDriver(driver.entry(), familyDriverName(scenario.family));
    std::vector<std::size_t> ids = issueAndRun(port, scenario);
    if (options.progress) options.progress->end();
    hardware->flush();

    Json report;
    report["scenario"] = scenario.name;
    report["driver"] = familyDriverName(scenario.family);
    report["build"] = buildName(scenario.build);
    report["hardware"] = family.describe();
    report["driverEntryStatus"] = hex(status, 8);
    report["findAdapterCalls"] = findAdapterCallsReport(port);
    report["adaptersFound"] = port.adapterCount();
    report["requests"] = requestsReport(port, scenario, ids, bus, senseBuffers, machine.clock().now());
    report["errorLog"] = errorLogReport(port, ids);
    report["debugLog"] = debugLogReport(port);
    report["counters"] = countersReport(port);
    report["simulatedTime"] = machine.clock().now();
    report["violations"] = violationsReport(port);

    RunOutcome outcome;
    outcome.interrupted = interrupted;
    outcome.hostFailure = hardware->hostFailure();
    if (interrupted) report["stopped"] = "interrupted";
    else if (!outcome.hostFailure.empty()) report["stopped"] = "host I/O error on an image file";
    outcome.clean = port.violations().empty() && !port.stopped();
    for (std::size_t id : ids) outcome.clean = outcome.clean && id != kNeverIssued && port.completed(id);
    outputs.writePage(report, scenario.description);
    try {
        outputs.finish(std::cerr);
    } catch (const OutputError& error) {
        outcome.outputFailure = error.what();
    }
    machine.trace().removeSink(bus);
    outcome.report = std::move(report);
    return outcome;
}

}  // namespace voksim
