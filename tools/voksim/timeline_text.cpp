/*
 * Turns the JSON fields of a request into the words the timeline page shows. outcomeOf() and
 * laneOf() each reduce a request to one short name, and requestDetails() combines both with the
 * times and the optional fields into a text of several lines. That text is not escaped here:
 * whoever puts it into the page passes it through escapeHtml(). The functions share no state that
 * changes.
 */
#include "timeline_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

namespace voksim {

std::string escapeHtml(const std::string& text)
{
    std::string out;
    // Works on the input one character at a time, so the ampersands it adds are not escaped again.
    // Single quotes pass unchanged, so an attribute holding the result must be in double quotes.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string slug(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes outside ASCII.
    for (char& c : text)
        c = c == ' ' || c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string timeText(std::uint64_t ns)
{
    char text[32];
    // The unit is chosen from the whole nanoseconds, before rounding: 1,234,567 gives "1.235 ms",
    // while 999,999,999 is still below a second and gives "1000.000 ms".
    if (ns >= 1'000'000'000)
        std::snprintf(text, sizeof text, "%.6f s", ns / 1e9);
    else if (ns >= 1'000'000)
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1'000)
        std::snprintf(text, sizeof text, "%.3f µs", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    return text;
}

std::uint64_t timeOf(const Json& j, const char* key, std::uint64_t otherwise)
{
    return j.contains(key) ? j[key].get<std::uint64_t>() : otherwise;
}

std::string outcomeOf(const Json& request)
{
    // The status decides whether a request completed; a "time" field without it does not count.
    if (!request.contains("srbStatus")) return "never-completed";
    // The text is read as hexadecimal and the mask drops the top two bits, so 0x84 and 0x04 both
    // give 0x04, "error". Text that does not start with a hexadecimal number makes std::stoul
    // throw.
    const unsigned status = std::stoul(request["srbStatus"].get<std::string>(), nullptr, 16) & 0x3F;
    static const std::map<unsigned, const char*> names = {
        {0x01, "success"},
        {0x02, "aborted"},
        {0x03, "abort-failed"},
        {0x04, "error"},
        {0x05, "busy"},
        {0x06, "invalid-request"},
        {0x07, "invalid-path-id"},
        {0x08, "no-device"},
        {0x09, "timeout"},
        {0x0A, "selection-timeout"},
        {0x0B, "command-timeout"},
        {0x0D, "message-rejected"},
        {0x0E, "bus-reset"},
        {0x0F, "parity-error"},
        {0x10, "request-sense-failed"},
        {0x11, "no-hba"},
        {0x12, "data-overrun"},
        {0x13, "unexpected-bus-free"},
        {0x14, "phase-sequence-failure"},
        {0x16, "request-flushed"},
        {0x20, "invalid-lun"},
        {0x21, "invalid-target-id"},
        {0x22, "bad-function"},
        {0x23, "error-recovery"},
    };
    auto found = names.find(status);
    return found != names.end() ? found->second : "other";
}

bool hasColour(const std::string& outcome)
{
    // Apart from "command-timeout", which outcomeColourKey() renames, each name here needs a row
    // in the colour table; a name without one would get a class that has no style rule.
    static const char* coloured[] = {"success", "error",           "selection-timeout", "aborted",        "bus-reset",
                                     "timeout", "command-timeout", "data-overrun",      "never-completed"};
    return std::find(std::begin(coloured), std::end(coloured), outcome) != std::end(coloured);
}

std::string laneOf(const Json& request)
{
    std::string lane =
        "target " + std::to_string(request.value("target", 0)) + " lun " + std::to_string(request.value("lun", 0));
    // Parts are put in front, path before adapter, so the full form reads "adapter 1 path 2 target
    // 3 lun 0". A missing field counts as 0 and is left out like one.
    if (request.value("path", 0) != 0) lane = "path " + std::to_string(request["path"].get<int>()) + " " + lane;
    if (request.value("adapter", 0) != 0)
        lane = "adapter " + std::to_string(request["adapter"].get<int>()) + " " + lane;
    return lane;
}

std::string requestDetails(const Json& r)
{
    std::ostringstream out;
    out << "request " << r["id"].get<int>();
    if (r.contains("label")) out << " (" << r["label"].get<std::string>() << ")";
    out << ", " << laneOf(r) << "\n";
    if (r.contains("cdb")) out << "CDB " << r["cdb"].get<std::string>() << "\n";
    out << "issued " << timeText(timeOf(r, "issued", 0));
    if (r.contains("started")) out << ", started " << timeText(r["started"]);
    if (r.contains("time")) {
        // The subtraction is unsigned, so the completion must not lie before the issue. A request
        // without an issue time counts from 0.
        out << ", completed " << timeText(r["time"]) << " (took "
            << timeText(r["time"].get<std::uint64_t>() - timeOf(r, "issued", 0)) << ")";
    }
    out << "\n";
    if (r.contains("connections")) {
        out << "on the bus:";
        for (const Json& c : r["connections"]) {
            out << " " << timeText(c["connected"]) << " to "
                << (c.contains("disconnected") ? timeText(c["disconnected"]) : "the end");
            out << ";";
        }
        out << "\n";
    }
    // A request with an SRB status must also have its SCSI status, bytes moved and transfer
    // length, which are read without a check. Only the data hash is optional here.
    if (r.contains("srbStatus")) {
        out << "SRB status " << r["srbStatus"].get<std::string>() << " (" << outcomeOf(r) << "), SCSI status "
            << r["scsiStatus"].get<std::string>() << "\n";
        out << "bytes moved " << r["bytesMoved"].get<std::uint64_t>() << " of "
            << r["dataTransferLength"].get<std::uint64_t>();
        if (r.contains("dataHash")) out << ", data hash " << r["dataHash"].get<std::string>();
        out << "\n";
    } else {
        out << "never completed\n";
    }
    // Sense is tested apart from the status. Its text and key are required, while the two codes
    // and the fetching request may be absent.
    if (r.contains("sense")) {
        const Json& s = r["sense"];
        out << "sense " << s["text"].get<std::string>() << " (key " << s["key"].get<std::string>();
        if (s.contains("asc")) out << ", ASC " << s["asc"].get<std::string>();
        if (s.contains("ascq")) out << ", ASCQ " << s["ascq"].get<std::string>();
        out << ")";
        if (s.contains("fetchedBy")) out << ", fetched by request " << s["fetchedBy"].get<int>();
        out << "\n";
    }
    return out.str();
}

}  // namespace voksim
