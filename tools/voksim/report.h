// The report of one scenario run, as JSON: what discovery found and set, each request's
// outcome in completion order, the error and debug logs, counters, simulated time and every
// contract check that fired. Nothing in it depends on the host (no host times or host
// addresses beyond the simulator's own deterministic ones), so the host build and the
// shipped image of a driver give byte-identical reports for the same scenario.
#pragma once

#include "bus_activity.h"
#include "scenario.h"
#include "sense_names.h"
#include "sim/machine/hex_text.h"
#include "sim/port/port_driver.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <vector>

namespace voksim {

using Json = nlohmann::ordered_json;

inline std::string hex(std::uint64_t value, int digits = 0) { return sim::hexText(value, digits); }

Json findAdapterCallsReport(const sim::port::PortDriver& port);
// The buffer of each REQUEST SENSE as it completed, by the stand-in's request id: the report
// keeps only hashes of the other buffers.
using SenseBuffers = std::map<std::size_t, std::vector<std::uint8_t>>;
// Collects them through the port's completion observer for the run.
void keepSenseBuffers(sim::port::PortDriver& port, SenseBuffers& buffers);

// The id of a scenario request that was never handed to the driver (its adapter was not found).
constexpr std::size_t kNeverIssued = static_cast<std::size_t>(-1);

// Each list of the report is handed out one entry at a time, so that a long report can go to
// its file as it is made.
using ReportEntry = std::function<void(const Json&)>;

// ids: the stand-in's id of each scenario request, in scenario order (kNeverIssued for one
// that never was); `bus` gives each request's spans on the bus (up to `runEnd` for a request
// that never completed). Hands out each request's entry in scenario order.
void requestsReport(const sim::port::PortDriver& port, const Scenario& scenario, const std::vector<std::size_t>& ids,
                    const BusActivity& bus, const SenseBuffers& senseBuffers, sim::SimTime runEnd, const ReportEntry& each);
// ids as for requestsReport: the log names requests by their place in the scenario.
void errorLogReport(const sim::port::PortDriver& port, const std::vector<std::size_t>& ids, const ReportEntry& each);
Json debugLogEntryReport(const sim::port::DebugLogEntry& entry);
Json countersReport(const sim::port::PortDriver& port);
Json violationsReport(const sim::port::PortDriver& port);

}  // namespace voksim
