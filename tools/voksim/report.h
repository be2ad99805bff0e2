// The report of one scenario run, as JSON: what discovery found and set, each request's
// outcome in completion order, the error and debug logs, counters, simulated time and every
// contract check that fired. Nothing in it depends on the host (no host times or host
// addresses beyond the simulator's own deterministic ones), so the host build and the
// shipped image of a driver give byte-identical reports for the same scenario.
#pragma once

#include "scenario.h"
#include "sim/machine/hex_text.h"
#include "sim/port/port_driver.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace voksim {

using Json = nlohmann::ordered_json;

inline std::string hex(std::uint64_t value, int digits = 0) { return sim::hexText(value, digits); }

Json findAdapterCallsReport(const sim::port::PortDriver& port);

// The id of a scenario request that was never handed to the driver (its adapter was not found).
constexpr std::size_t kNeverIssued = static_cast<std::size_t>(-1);

// Each list of the report is handed out one entry at a time, so that a long report can go to
// its file as it is made.
using ReportEntry = std::function<void(const Json&)>;

// "08 00 00 03 01 00": bytes in upper-case hex, the separator between them.
std::string bytesHex(const std::vector<std::uint8_t>& bytes, const char* separator = "");

// The entries of the requests list come from request_entries.h, as each request ends.
// ids: the stand-in's id of each scenario request, in scenario order (kNeverIssued for one
// that never was): the log names requests by their place in the scenario.
void errorLogReport(const sim::port::PortDriver& port, const std::vector<std::size_t>& ids, const ReportEntry& each);
Json debugLogEntryReport(const sim::port::DebugLogEntry& entry);
Json countersReport(const sim::port::PortDriver& port);
Json violationsReport(const sim::port::PortDriver& port);

}  // namespace voksim
