#include "report.h"

#include <algorithm>
#include <cstdio>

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
    Json j;
    j["systemIoBusNumber"] = c.SystemIoBusNumber;
    j["adapterInterfaceType"] = static_cast<int>(c.AdapterInterfaceType);
    j["busInterruptLevel"] = c.BusInterruptLevel;
    j["interruptMode"] = c.InterruptMode == Latched ? "latched" : "level";
    j["maximumTransferLength"] = hex(c.MaximumTransferLength);
    j["numberOfPhysicalBreaks"] = c.NumberOfPhysicalBreaks;
    j["dmaChannel"] = c.DmaChannel;
    j["numberOfBuses"] = c.NumberOfBuses;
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

std::string bytesHex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace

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

Json requestsReport(const sim::port::PortDriver& port, const Scenario& scenario, const std::vector<std::size_t>& ids)
{
    Json requests = Json::array();
    for (std::size_t index = 0; index < scenario.requests.size(); ++index) {
        const std::size_t id = ids[index];
        Json j;
        j["id"] = index;
        if (!scenario.requests[index].label.empty()) j["label"] = scenario.requests[index].label;
        if (!port.completed(id)) {
            j["completed"] = false;
            requests.push_back(j);
            continue;
        }
        const sim::port::Completion& c = port.completion(id);
        j["order"] = c.order;
        j["srbStatus"] = hex(c.srbStatus, 2);
        j["scsiStatus"] = hex(c.scsiStatus, 2);
        j["dataTransferLength"] = c.dataTransferLength;
        // What the platform reports to the caller as transferred: the final length of a
        // request that succeeded (or overran), nothing otherwise.
        bool moved = c.srbStatus == SRB_STATUS_SUCCESS || c.srbStatus == SRB_STATUS_DATA_OVERRUN;
        j["bytesMoved"] = moved ? c.dataTransferLength : 0;
        if (c.dataLength != 0) j["dataHash"] = hex(c.dataHash, 16);
        j["byCompleteAll"] = c.byCompleteAll;
        j["time"] = c.time;
        requests.push_back(j);
    }
    return requests;
}

Json errorLogReport(const sim::port::PortDriver& port, const std::vector<std::size_t>& ids)
{
    Json log = Json::array();
    for (const sim::port::ErrorLogEntry& e : port.errorLog()) {
        Json j;
        j["adapter"] = e.adapter;
        j["srb"] = e.hasSrb;
        if (e.requestId) {
            auto index = std::find(ids.begin(), ids.end(), *e.requestId);
            if (index != ids.end()) j["request"] = index - ids.begin();
        }
        j["path"] = e.pathId;
        j["target"] = e.targetId;
        j["lun"] = e.lun;
        j["errorCode"] = hex(e.errorCode, 4);
        j["uniqueId"] = hex(e.uniqueId);
        j["time"] = e.time;
        log.push_back(j);
    }
    return log;
}

Json debugLogReport(const sim::port::PortDriver& port)
{
    Json log = Json::array();
    for (const sim::port::DebugLogEntry& e : port.debugLog()) log.push_back(Json{{"level", e.level}, {"text", e.text}});
    return log;
}

Json countersReport(const sim::port::PortDriver& port)
{
    Json j;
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
    Json list = Json::array();
    for (const sim::port::ContractViolation& v : port.violations()) {
        list.push_back(Json{{"check", v.check}, {"message", v.message}, {"time", v.time}});
    }
    return list;
}

}  // namespace voksim
