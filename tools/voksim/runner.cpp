#include "runner.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <stdexcept>

namespace voksim {

namespace {

// Issues the requests of the scenario: those for the start at once (the driver is
// initialised by now), those with a time or a delay when the clock gets there, those aimed
// at an outstanding request right after the request they wait for. Returns the stand-in's
// id of each scenario request.
std::vector<std::size_t> issueAndRun(sim::port::PortDriver& port, const Scenario& scenario)
{
    const std::size_t count = scenario.requests.size();
    sim::Clock& clock = port.machine().clock();
    std::vector<std::optional<std::size_t>> portId(count);
    // Requests waiting for their time, in time order (within one time, in the order queued).
    std::multimap<sim::SimTime, std::size_t> due;
    std::function<void(std::size_t)> submit = [&](std::size_t i) {
        const RequestSpec& entry = scenario.requests[i];
        sim::port::ClientRequest request = entry.request;
        if (request.abortTarget) {
            if (!portId[*request.abortTarget]) {
                throw ScenarioError(entry.path, "aborts request " + std::to_string(*request.abortTarget) + ", which is issued later");
            }
            request.abortTarget = *portId[*request.abortTarget];
        }
        portId[i] = entry.issue == IssueKind::WhileOutstanding
                        ? port.submitWhileOutstanding(entry.adapter, request, *portId[entry.whileOutstanding])
                        : port.submit(entry.adapter, request);
        for (std::size_t j = i + 1; j < count; ++j) {
            const RequestSpec& dependent = scenario.requests[j];
            if (dependent.issue == IssueKind::After && dependent.after == i) due.emplace(clock.now() + dependent.at, j);
        }
        for (std::size_t j = i + 1; j < count; ++j) {
            const RequestSpec& dependent = scenario.requests[j];
            if (dependent.issue == IssueKind::WhileOutstanding && dependent.whileOutstanding == i) submit(j);
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        const RequestSpec& entry = scenario.requests[i];
        if (entry.issue == IssueKind::Start) submit(i);
        if (entry.issue == IssueKind::At) due.emplace(entry.at, i);
        if (entry.issue == IssueKind::After && !entry.after) due.emplace(clock.now() + entry.at, i);
    }
    while (!due.empty()) {
        const auto [at, i] = *due.begin();
        due.erase(due.begin());
        if (at > clock.now()) port.runFor(at - clock.now());
        submit(i);
    }
    port.run(scenario.runLimit);
    std::vector<std::size_t> ids;
    for (const auto& id : portId) ids.push_back(*id);
    return ids;
}

}  // namespace

RunOutcome runScenario(const Scenario& scenario, const FamilySystem& family, const DriverSource& driver,
                       const RunOptions& options)
{
    sim::Machine machine;
    BusActivity bus;
    machine.trace().addSink(bus);
    TraceOutputs outputs(machine, options.outputs, family.vcdSignals());

    std::unique_ptr<Hardware> hardware = family.build(machine);
    sim::port::PortDriver port(machine, scenario.port);
    ULONG status = port.loadDriver(driver.entry(), familyDriverName(scenario.family));
    std::vector<std::size_t> ids = issueAndRun(port, scenario);
    hardware->flush();

    Json report;
    report["scenario"] = scenario.name;
    report["driver"] = familyDriverName(scenario.family);
    report["build"] = buildName(scenario.build);
    report["hardware"] = family.describe();
    report["driverEntryStatus"] = hex(status, 8);
    report["findAdapterCalls"] = findAdapterCallsReport(port);
    report["adaptersFound"] = port.adapterCount();
    report["requests"] = requestsReport(port, scenario, ids, bus, machine.clock().now());
    report["errorLog"] = errorLogReport(port, ids);
    report["debugLog"] = debugLogReport(port);
    report["counters"] = countersReport(port);
    report["simulatedTime"] = machine.clock().now();
    report["violations"] = violationsReport(port);

    RunOutcome outcome;
    outcome.clean = port.violations().empty();
    for (std::size_t id : ids) outcome.clean = outcome.clean && port.completed(id);
    outputs.finish(std::cerr);
    if (options.outputs.html) outputs.timeline()->write(*options.outputs.html, report);
    machine.trace().removeSink(bus);
    outcome.report = std::move(report);
    return outcome;
}

}  // namespace voksim
