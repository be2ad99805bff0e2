// How the timeline page writes a run's values: HTML-escaped text, simulated times with their
// unit, a request's unit lane and outcome, and a request's details for hover and click.
#pragma once

#include "report.h"

#include <cstdint>
#include <string>

namespace voksim {

std::string escapeHtml(const std::string& text);
// "data-in" from "DATA IN", for class names.
std::string slug(std::string text);
// "1.234 ms", "250 ns".
std::string timeText(std::uint64_t ns);
// A request's field as a time; `otherwise` when it has none.
std::uint64_t timeOf(const Json& j, const char* key, std::uint64_t otherwise);
// "target 2 lun 0", with the adapter and path when they are not 0.
std::string laneOf(const Json& request);
// The outcome a request is coloured by: its SRB status without the queue-frozen and autosense
// bits ("success", "bus-reset", ...), "never-completed", or "other".
std::string outcomeOf(const Json& request);
// Outcomes that have a colour of their own; the rest are drawn as "other".
bool hasColour(const std::string& outcome);
// Its CDB, times, connections, statuses, bytes and sense, one line each.
std::string requestDetails(const Json& request);

}  // namespace voksim
