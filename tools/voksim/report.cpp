/*
 * Turns what the simulated port recorded during a run into the JSON parts of the report: discovery
 * calls, error and debug log entries, counters and contract violations. The functions keep no
 * state between calls and read the port through const references. Error log entries go out through
 * a callback as they are built, while the other lists come back as whole values. The log names
 * requests by scenario place, so the ids given by the port are first turned round into a lookup
 * table.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>

namespace voksim {

namespace {

const char* findResultName(ULONG result)
{
    switch (result) {
    case SP_RETURN_NOT_FOUND: return "SP_RETURN_NOT_FOUND";
    case SP_RETURN_FOUND: return "SP_RETURN_FOUND";
    case SP_RETURN_ERROR: return "SP_RETURN_ERROR";
    case SP_RETURN_BAD_CONFIG: return "SP_RETURN_BAD_CONFIG";
    }
    return "unknown";
}

Json configurationReport(const PORT_CONFIGURATION_INFORMATION& c)
{
    // Json is an ordered type, so the order of these assignments is the order of the fields in the
    // report.
    Json j;
    j["systemIoBusNumber"] = c.SystemIoBusNumber;
    j["adapterInterfaceType"] = static_cast<int>(c.AdapterInterfaceType);
    j["busInterruptLevel"] = c.BusInterruptLevel;
    j["interruptMode"] = c.InterruptMode == Latched ? "latched" : "level";
    j["maximumTransferLength"] = hex(c.MaximumTransferLength);
    j["numberOfPhysicalBreaks"] = c.NumberOfPhysicalBreaks;
    j["dmaChannel"] = c.DmaChannel;
    j["numberOfBuses"] = c.NumberOfBuses;
    // Going through signed char makes a byte of 0xFF read as -1 whether or not plain char is
    // signed.
    j["initiatorBusId"] = static_cast<int>(static_cast<signed char>(c.InitiatorBusId[0]));
    j["scatterGather"] = c.ScatterGather != 0;
    j["master"] = c.Master != 0;
    j["cachesData"] = c.CachesData != 0;
    return j;
}

Json accessRangeReport(const ACCESS_RANGE& range)
{
    Json j;
    j["start"] = hex(static_cast<std::uint64_t>(range.RangeStart.QuadPart));
    j["length"] = hex(range.RangeLength);
    j["inMemory"] = range.RangeInMemory != 0;
    return j;
}

}  // namespace

std::string bytesHex(const std::vector<std::uint8_t>& bytes, const char* separator)
{
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        // Testing the text rather than a counter puts the separator between bytes only: 08 then 3C
        // with a space gives "08 3C", and no bytes give an empty string.
        if (!text.empty()) text += separator;
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

Json findAdapterCallsReport(const sim::port::PortDriver& port)
{
    Json calls = Json::array();
    for (const sim::port::FindAdapterCall& call : port.findAdapterCalls()) {
        Json j;
        j["bus"] = call.systemIoBusNumber;
        j["result"] = findResultName(call.result);
        j["again"] = call.again != 0;
        j["configuration"] = configurationReport(call.configuration);
        Json ranges = Json::array();
        for (const ACCESS_RANGE& range : call.accessRanges) ranges.push_back(accessRangeReport(range));
        j["accessRanges"] = ranges;
        j["deviceExtension"] = bytesHex(call.deviceExtension);
        calls.push_back(j);
    }
    return calls;
}

namespace {

// The scenario index of each stand-in request id (kNeverIssued for an id no scenario request
// has): the inverse of `ids`. Stand-in ids count the submissions from 0, so a vector holds it.
std::vector<std::size_t> scenarioIndexOfId(const std::vector<std::size_t>& ids)
{
    std::size_t size = 0;
    for (std::size_t id : ids) {
        if (id != kNeverIssued) size = std::max(size, id + 1);
    }
    std::vector<std::size_t> indexOfId(size, kNeverIssued);
    // Walking backwards lets the lowest index win if an id occurs twice. For ids 0, kNeverIssued,
    // 1 the table has two slots, holding 0 and 2.
    for (std::size_t index = ids.size(); index-- > 0;) {
        if (ids[index] != kNeverIssued) indexOfId[ids[index]] = index;
    }
    return indexOfId;
}

}  // namespace

void errorLogReport(const sim::port::PortDriver& port, const std::vector<std::size_t>& ids, const ReportEntry& each)
{
    const std::vector<std::size_t> indexOfId = scenarioIndexOfId(ids);
    for (const sim::port::ErrorLogEntry& e : port.errorLog()) {
        Json j;
        j["adapter"] = e.adapter;
        j["srb"] = e.hasSrb;
        // The field is left out when the entry names no request, or one whose id lies past the
        // table or belongs to no scenario request.
        if (e.requestId && *e.requestId < indexOfId.size() && indexOfId[*e.requestId] != kNeverIssued) {
            j["request"] = indexOfId[*e.requestId];
        }
        j["path"] = e.pathId;
        j["target"] = e.targetId;
        j["lun"] = e.lun;
        j["errorCode"] = hex(e.errorCode, 4);
        j["uniqueId"] = hex(e.uniqueId);
        j["time"] = e.time;
        each(j);
    }
}

Json debugLogEntryReport(const sim::port::DebugLogEntry& entry)
{
    return Json{{"level", entry.level}, {"text", entry.text}};
}

Json countersReport(const sim::port::PortDriver& port)
{
    Json j;
    // Starts as null and becomes an object at the first assignment, so a run with no calls counted
    // reports null here.
    Json calls;
    for (const auto& [name, count] : port.counters().calls) calls[name] = count;
    j["routines"] = calls;
    Json registers;
    for (const auto& [name, count] : port.counters().registerAccesses) registers[name] = count;
    j["registers"] = registers;
    return j;
}

Json violationsReport(const sim::port::PortDriver& port)
{
    // Made an array at once so that no violations gives [] rather than null.
    Json list = Json::array();
    for (const sim::port::ContractViolation& v : port.violations()) {
        list.push_back(Json{{"check", v.check}, {"message", v.message}, {"time", v.time}});
    }
    return list;
}

}  // namespace voksim
