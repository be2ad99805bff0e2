#include "report.h"

#include "sim/scsi/devices/scsi_codes.h"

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

std::string bytesHex(const std::vector<std::uint8_t>& bytes, const char* separator = "")
{
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += separator;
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
    for (std::size_t index = ids.size(); index-- > 0;) {
        if (ids[index] != kNeverIssued) indexOfId[ids[index]] = index;
    }
    return indexOfId;
}

struct UnitAddress {
    std::size_t adapter;
    UCHAR path, target, lun;
    auto operator<=>(const UnitAddress&) const = default;
};

UnitAddress unitOf(const RequestSpec& planned)
{
    return {planned.adapter, planned.request.pathId, planned.request.targetId, planned.request.lun};
}

bool isRequestSense(const RequestSpec& planned)
{
    return planned.request.function == SRB_FUNCTION_EXECUTE_SCSI && !planned.request.cdb.empty() && planned.request.cdb[0] == sim::scsi::opcode::kRequestSense;
}

// Requests that put their own unit on the bus (a flush may too, through the adapter's
// cache); an abort or a reset names a unit but does not.
bool talksToItsUnit(const RequestSpec& planned)
{
    switch (planned.request.function) {
    case SRB_FUNCTION_ABORT_COMMAND:
    case SRB_FUNCTION_RESET_BUS:
    case SRB_FUNCTION_RESET_DEVICE:
    case SRB_FUNCTION_TERMINATE_IO: return false;
    }
    return true;
}

Json senseReport(const SenseSummary& sense)
{
    Json j;
    j["key"] = hex(sense.key, 2);
    if (sense.asc) j["asc"] = hex(*sense.asc, 2);
    if (sense.ascq) j["ascq"] = hex(*sense.ascq, 2);
    if (sense.filemark) j["filemark"] = true;
    if (sense.endOfMedium) j["endOfMedium"] = true;
    if (sense.incorrectLength) j["incorrectLength"] = true;
    if (sense.information) j["information"] = *sense.information;
    j["text"] = sense.text;
    return j;
}

// The sense each REQUEST SENSE brought back, and, for each CHECK CONDITION it answered, the
// scenario index of that REQUEST SENSE. A target keeps the sense of a CHECK CONDITION only
// until its next command, so a REQUEST SENSE answers the CHECK CONDITION just before it on
// its unit, when no other command came between.
struct SenseFound {
    std::map<std::size_t, SenseSummary> returned;
    std::map<std::size_t, std::size_t> answeredBy;
};

SenseFound findSense(const sim::port::PortDriver& port, const Scenario& scenario, const std::vector<std::size_t>& ids,
                     const SenseBuffers& buffers)
{
    const std::vector<std::size_t> indexOfId = scenarioIndexOfId(ids);
    SenseFound found;
    std::map<UnitAddress, std::size_t> awaitingSense;
    for (const sim::port::Completion& c : port.completions()) {
        const std::size_t index = c.requestId < indexOfId.size() ? indexOfId[c.requestId] : kNeverIssued;
        if (index == kNeverIssued) continue;
        const RequestSpec& planned = scenario.requests[index];
        if (planned.request.function != SRB_FUNCTION_EXECUTE_SCSI) continue;
        const UnitAddress unit = unitOf(planned);
        const bool delivered = c.srbStatus == SRB_STATUS_SUCCESS || c.srbStatus == SRB_STATUS_DATA_OVERRUN;
        if (isRequestSense(planned) && delivered) {
            auto buffer = buffers.find(c.requestId);
            const std::size_t length = buffer == buffers.end() ? 0 : std::min<std::size_t>(c.dataTransferLength, buffer->second.size());
            if (auto sense = length == 0 ? std::nullopt : summarizeSense(std::span(buffer->second.data(), length))) {
                found.returned[index] = *sense;
                auto waiting = awaitingSense.find(unit);
                if (waiting != awaitingSense.end()) found.answeredBy[waiting->second] = index;
            }
        }
        awaitingSense.erase(unit);
        if (c.scsiStatus == SCSISTAT_CHECK_CONDITION) awaitingSense[unit] = index;
    }
    return found;
}

Json connectionsReport(const std::vector<Connection>& connections)
{
    Json list = Json::array();
    for (const Connection& connection : connections) {
        Json j;
        j["connected"] = connection.connected;
        if (connection.disconnected) j["disconnected"] = *connection.disconnected;
        list.push_back(j);
    }
    return list;
}

}  // namespace

void requestsReport(const sim::port::PortDriver& port, const Scenario& scenario, const std::vector<std::size_t>& ids,
                    const BusActivity& bus, const SenseBuffers& senseBuffers, sim::SimTime runEnd, const ReportEntry& each)
{
    const SenseFound sense = findSense(port, scenario, ids, senseBuffers);
    for (std::size_t index = 0; index < scenario.requests.size(); ++index) {
        const std::size_t id = ids[index];
        const RequestSpec& planned = scenario.requests[index];
        Json j;
        j["id"] = index;
        if (!planned.label.empty()) j["label"] = planned.label;
        if (planned.adapter != 0) j["adapter"] = planned.adapter;
        if (planned.request.pathId != 0) j["path"] = planned.request.pathId;
        j["target"] = planned.request.targetId;
        j["lun"] = planned.request.lun;
        if (!planned.request.cdb.empty()) j["cdb"] = bytesHex(planned.request.cdb, " ");
        if (id == kNeverIssued) {
            j["neverIssued"] = true;
            j["completed"] = false;
            each(j);
            continue;
        }
        const sim::port::RequestTimes& times = port.times(id);
        j["issued"] = times.issued;
        if (times.started) j["started"] = *times.started;
        const sim::SimTime end = port.completed(id) ? port.completion(id).time : runEnd;
        if (times.started && talksToItsUnit(planned)) {
            Json connections = connectionsReport(bus.connections(planned.request.targetId, planned.request.lun, *times.started, end));
            if (!connections.empty()) j["connections"] = connections;
        }
        if (!port.completed(id)) {
            j["completed"] = false;
            each(j);
            continue;
        }
        const sim::port::Completion& c = port.completion(id);
        j["order"] = c.order;
        j["srbStatus"] = hex(c.srbStatus, 2);
        j["scsiStatus"] = hex(c.scsiStatus, 2);
        if (auto answered = sense.answeredBy.find(index); answered != sense.answeredBy.end()) {
            Json s = senseReport(sense.returned.at(answered->second));
            s["fetchedBy"] = answered->second;
            j["sense"] = s;
        } else if (auto returned = sense.returned.find(index); returned != sense.returned.end()) {
            j["sense"] = senseReport(returned->second);
        }
        j["dataTransferLength"] = c.dataTransferLength;
        // What the platform reports to the caller as transferred: the final length of a
        // request that succeeded (or overran), nothing otherwise.
        bool moved = c.srbStatus == SRB_STATUS_SUCCESS || c.srbStatus == SRB_STATUS_DATA_OVERRUN;
        j["bytesMoved"] = moved ? c.dataTransferLength : 0;
        if (c.dataLength != 0) j["dataHash"] = hex(c.dataHash, 16);
        j["byCompleteAll"] = c.byCompleteAll;
        j["time"] = c.time;
        each(j);
    }
}

void keepSenseBuffers(sim::port::PortDriver& port, SenseBuffers& buffers)
{
    port.observeCompletions([&port, &buffers](const sim::port::Completion& c, std::span<const std::uint8_t> buffer) {
        const SCSI_REQUEST_BLOCK& srb = port.srb(c.requestId);
        if (srb.Function == SRB_FUNCTION_EXECUTE_SCSI && srb.CdbLength > 0 && srb.Cdb[0] == sim::scsi::opcode::kRequestSense) {
            buffers[c.requestId].assign(buffer.begin(), buffer.end());
        }
    });
}

void errorLogReport(const sim::port::PortDriver& port, const std::vector<std::size_t>& ids, const ReportEntry& each)
{
    const std::vector<std::size_t> indexOfId = scenarioIndexOfId(ids);
    for (const sim::port::ErrorLogEntry& e : port.errorLog()) {
        Json j;
        j["adapter"] = e.adapter;
        j["srb"] = e.hasSrb;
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

Json debugLogEntryReport(const sim::port::DebugLogEntry& entry) { return Json{{"level", entry.level}, {"text", entry.text}}; }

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
