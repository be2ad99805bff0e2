/*
 * Turns each event it is handed into one line of JSON and counts it, without checking the event's
 * kind itself. Keys keep their insertion order because the line is an ordered_json.
 */
#include "sim/trace/json_lines_writer.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace sim {

void JsonLinesWriter::event(const TraceEvent& event)
{
    nlohmann::ordered_json line;
    line["time"] = event.time;
    line["kind"] = traceKindName(event.kind);
    if (!event.source.empty()) line["source"] = event.source;
    if (!event.name.empty()) line["name"] = event.name;
    if (event.address != 0 || event.width != 0) line["address"] = event.address;
    if (event.value != 0 || event.width != 0) line["value"] = event.value;
    if (event.width != 0) line["width"] = event.width;
    if (!event.text.empty()) line["text"] = event.text;
    // The default error handler would throw on invalid UTF-8.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out_ << text << '\n';
    ++events_;
    bytes_ += text.size() + 1;
}

}  // namespace sim
