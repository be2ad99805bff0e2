/*
 * Turns what the port recorded into plain strings, ids and counts that a test can compare in one
 * expectation. Each function walks a single log from front to back and builds a fresh result, so
 * lists keep the order of the log. Nothing here clears a log, so a later call counts the earlier
 * entries again.
 */
#include "tests/support/port_logs.h"

#include <algorithm>

namespace testsupport {

std::vector<std::string> debugTexts(const sim::port::PortDriver& port)
{
    std::vector<std::string> texts;
    for (const sim::port::DebugLogEntry& e : port.debugLog()) texts.push_back(e.text);
    return texts;
}

std::vector<std::string> debugTexts(const sim::port::PortDriver& port, ULONG level)
{
    std::vector<std::string> texts;
    for (const sim::port::DebugLogEntry& e : port.debugLog()) {
        if (e.level == level) texts.push_back(e.text);
    }
    return texts;
}

// The comparison is exact, so a leading or trailing newline in the logged text has to be part of
// `text`.
std::size_t printed(const sim::port::PortDriver& port, std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(port.debugLog().begin(), port.debugLog().end(),
                                                  [&](const sim::port::DebugLogEntry& e) { return e.text == text; }));
}

std::size_t printed(const sim::port::PortDriver& port, std::string_view text, ULONG level)
{
    return static_cast<std::size_t>(
        std::count_if(port.debugLog().begin(), port.debugLog().end(),
                      [&](const sim::port::DebugLogEntry& e) { return e.text == text && e.level == level; }));
}

std::vector<ULONG> uniqueIds(const sim::port::PortDriver& port)
{
    std::vector<ULONG> ids;
    for (const sim::port::ErrorLogEntry& e : port.errorLog()) ids.push_back(e.uniqueId);
    return ids;
}

std::string violationsText(const sim::port::PortDriver& port)
{
    std::string text;
    for (const sim::port::ContractViolation& v : port.violations()) text += v.check + ": " + v.message + "\n";
    return text;
}

}  // namespace testsupport
