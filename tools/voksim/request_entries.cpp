/*
 * Builds a report entry for each scenario request when it ends, or when the run does, and hands
 * the entries on in scenario order. issued() ties a scenario index to a port id, and completion(),
 * called by the port's observer, closes it. ended() may hold back a CHECK CONDITION until the next
 * command on its unit shows whether its sense was fetched. emit() holds entries that come ahead of
 * their turn, and finish() releases what is still waiting once the run is over.
 */
#include "request_entries.h"

#include "sim/scsi/devices/scsi_codes.h"

namespace voksim {

namespace {

bool isRequestSense(const RequestSpec& planned)
{
    return planned.request.function == SRB_FUNCTION_EXECUTE_SCSI && !planned.request.cdb.empty() &&
           planned.request.cdb[0] == sim::scsi::opcode::kRequestSense;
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

bool delivered(const sim::port::Completion& c)
{
    // An overrun counts as delivered too, so its length is added to the bytes moved.
    return c.srbStatus == SRB_STATUS_SUCCESS || c.srbStatus == SRB_STATUS_DATA_OVERRUN;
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

RequestEntries::RequestEntries(sim::port::PortDriver& port, const Scenario& scenario, BusActivity& bus,
                               ReportEntry each)
    : port_(port), scenario_(scenario), bus_(bus), each_(std::move(each))
{
    // The lambda holds this object's address, so the destructor takes the observer away again;
    // otherwise the port could call into a destroyed object.
    port_.observeCompletions(
        [this](const sim::port::Completion& c, std::span<const std::uint8_t> buffer) { completion(c, buffer); });
}

RequestEntries::~RequestEntries() { port_.observeCompletions(nullptr); }

void RequestEntries::issued(std::size_t index, std::size_t id)
{
    // A request without a port id has no times and can never complete, so its entry goes out at
    // once and keeps the order moving.
    if (id == kNeverIssued) {
        emit(index, entryOf({index, kNeverIssued, std::nullopt, nullptr, std::nullopt, std::nullopt, 0}));
        return;
    }
    // Raising the count and filling open_ must come before the replay, since completion() checks
    // both.
    ++idsNamed_;
    open_[id] = {index, port_.times(id).issued};
    std::vector<Early> early;
    // Swapped into a local list because completion() may push an entry back onto early_ when its
    // id is still unnamed.
    early.swap(early_);
    for (const Early& e : early) completion(e.completion, e.buffer);
}

void RequestEntries::completion(const sim::port::Completion& c, std::span<const std::uint8_t> buffer)
{
    // Ids count from 0, so an id at or above the count has not been through issued() yet. The
    // completion is kept with its own copy of the buffer for replay; with idsNamed_ at 2, id 2
    // waits.
    if (c.requestId >= idsNamed_) {
        early_.push_back({c, {buffer.begin(), buffer.end()}});
        return;
    }
    ++completed_;
    if (delivered(c)) bytesMoved_ += c.dataTransferLength;
    auto open = open_.find(c.requestId);
    if (open == open_.end()) return;
    const std::size_t index = open->second.index;
    open_.erase(open);
    // Must run before the bus history is cut below, because it reads the connections of this
    // request.
    ended(index, c, buffer);
    // No request still open started before the oldest of them was issued, and those to come
    // start from now on.
    bus_.forgetBefore(open_.empty() ? c.time : std::min(c.time, open_.begin()->second.issued));
}

RequestEntries::Ended RequestEntries::endedAt(std::size_t index, std::size_t id, sim::SimTime end) const
{
    Ended e{index, id, std::nullopt, nullptr, std::nullopt, std::nullopt, 0};
    const RequestSpec& planned = scenario_.requests[index];
    const sim::port::RequestTimes& times = port_.times(id);
    // Without a start time there is no span to look up; e.connections then stays null and
    // entryOf() leaves the field out.
    if (times.started && talksToItsUnit(planned)) {
        Json connections =
            connectionsReport(bus_.connections(planned.request.targetId, planned.request.lun, *times.started, end));
        if (!connections.empty()) e.connections = std::move(connections);
    }
    return e;
}

// A target keeps the sense of a CHECK CONDITION only until its next command, so a REQUEST
// SENSE answers the CHECK CONDITION just before it on its unit, when no other command came
// between.
void RequestEntries::ended(std::size_t index, const sim::port::Completion& c, std::span<const std::uint8_t> buffer)
{
    Ended e = endedAt(index, c.requestId, c.time);
    e.completion = c;
    const RequestSpec& planned = scenario_.requests[index];
    if (planned.request.function != SRB_FUNCTION_EXECUTE_SCSI) {
        emit(index, entryOf(e));
        return;
    }
    const UnitAddress unit{planned.adapter, planned.request.pathId, planned.request.targetId, planned.request.lun};
    if (isRequestSense(planned) && delivered(c)) {
        // The buffer as the SRB the miniport was given names it: a REQUEST SENSE by its CDB.
        const SCSI_REQUEST_BLOCK& srb = port_.srb(c.requestId);
        const bool senseBuffer = srb.Function == SRB_FUNCTION_EXECUTE_SCSI && srb.CdbLength > 0 &&
                                 srb.Cdb[0] == sim::scsi::opcode::kRequestSense;
        // The smaller of the two lengths keeps first() within the buffer; zero leaves ownSense
        // unset.
        const std::size_t length = senseBuffer ? std::min<std::size_t>(c.dataTransferLength, buffer.size()) : 0;
        if (length != 0) e.ownSense = summarizeSense(buffer.first(length));
    }
    // Any SCSI command ending on the unit releases the entry that waits there. If request 3 got
    // CHECK CONDITION and request 4 is a REQUEST SENSE that brought data, entry 3 gets that sense
    // with fetchedBy 4.
    if (auto waiting = awaitingSense_.find(unit); waiting != awaitingSense_.end()) {
        if (e.ownSense) {
            waiting->second.fetchedSense = e.ownSense;
            waiting->second.fetchedBy = index;
        }
        emit(waiting->second.index, entryOf(waiting->second));
        awaitingSense_.erase(waiting);
    }
    // Comes after the release above, since emplace() would not replace an entry already waiting
    // for this unit.
    if (c.scsiStatus == SCSISTAT_CHECK_CONDITION) {
        awaitingSense_.emplace(unit, std::move(e));
        return;
    }
    emit(index, entryOf(e));
}

void RequestEntries::finish(sim::SimTime runEnd)
{
    // Requests still open get their connections up to the end of the run and no completion, which
    // entryOf() reports as completed false.
    for (const auto& [id, open] : open_) emit(open.index, entryOf(endedAt(open.index, id, runEnd)));
    open_.clear();
    for (const auto& [unit, waiting] : awaitingSense_) emit(waiting.index, entryOf(waiting));
    awaitingSense_.clear();
}

void RequestEntries::emit(std::size_t index, Json entry)
{
    // Each index must arrive once, as a gap holds back all later ones. If 2 comes before 1, it
    // waits in ahead_ and follows as soon as 1 is out.
    if (index != nextIndex_) {
        ahead_.emplace(index, std::move(entry));
        return;
    }
    each_(entry);
    ++nextIndex_;
    for (auto next = ahead_.begin(); next != ahead_.end() && next->first == nextIndex_; next = ahead_.erase(next)) {
        each_(next->second);
        ++nextIndex_;
    }
}

Json RequestEntries::entryOf(const Ended& e) const
{
    const RequestSpec& planned = scenario_.requests[e.index];
    Json j;
    j["id"] = e.index;
    if (!planned.label.empty()) j["label"] = planned.label;
    if (planned.adapter != 0) j["adapter"] = planned.adapter;
    if (planned.request.pathId != 0) j["path"] = planned.request.pathId;
    j["target"] = planned.request.targetId;
    j["lun"] = planned.request.lun;
    if (!planned.request.cdb.empty()) j["cdb"] = bytesHex(planned.request.cdb, " ");
    // Returns before port_.times() is asked, as kNeverIssued stands for no submission.
    if (e.id == kNeverIssued) {
        j["neverIssued"] = true;
        j["completed"] = false;
        return j;
    }
    const sim::port::RequestTimes& times = port_.times(e.id);
    j["issued"] = times.issued;
    if (times.started) j["started"] = *times.started;
    if (!e.connections.is_null()) j["connections"] = e.connections;
    if (!e.completion) {
        j["completed"] = false;
        return j;
    }
    const sim::port::Completion& c = *e.completion;
    j["order"] = c.order;
    j["srbStatus"] = hex(c.srbStatus, 2);
    j["scsiStatus"] = hex(c.scsiStatus, 2);
    // Sense fetched by a later request takes precedence over the request's own.
    if (e.fetchedSense) {
        Json s = senseReport(*e.fetchedSense);
        s["fetchedBy"] = e.fetchedBy;
        j["sense"] = s;
    } else if (e.ownSense) {
        j["sense"] = senseReport(*e.ownSense);
    }
    j["dataTransferLength"] = c.dataTransferLength;
    // What the platform reports to the caller as transferred: the final length of a
    // request that succeeded (or overran), nothing otherwise.
    j["bytesMoved"] = delivered(c) ? c.dataTransferLength : 0;
    if (c.dataLength != 0) j["dataHash"] = hex(c.dataHash, 16);
    j["byCompleteAll"] = c.byCompleteAll;
    j["time"] = c.time;
    return j;
}

}  // namespace voksim
