// Requests from the client side to the miniport and back.
//
// A submitted request becomes an SRB and waits in its adapter's queue, its write data in the
// client's record. Its data buffer is taken from physical memory when the request is issued
// (given to HwStartIo), so that requests waiting in the queues hold no physical memory, and
// freed when it completes (guards.cpp may hold its pages back a while, to watch them); the
// completion keeps the buffer's hash (and a copy only when the settings ask for one). A
// request that completes without being issued (its adapter is out of service) completes with
// the buffer as the client gave it. A completed request's record keeps only what is read
// afterwards (port_state.h). A ready adapter (after HwInitialize, and after every NextRequest)
// is given the oldest queued request that may go (request_queue.h): when the miniport
// registered MultipleRequestPerLu FALSE, one whose logical unit has no request with the
// miniport; with TRUE, the oldest of all. Aborts and resets do not wait for the unit. Each
// HwStartIo consumes the adapter's readiness.
//
// RequestComplete and ScsiPortCompleteRequest only mark a request during the callback; it
// is completed when the callback returns, so its status and transfer length are read then.
// Whether complete-all marks the SRB of the running HwStartIo is a setting
// (completeAllCountsSrbInHand). A RequestComplete of a request that is not outstanding, or
// already marked in this callback (by complete-all too), is the violation it is.
//
// Each request the miniport holds has a deadline of its TimeOutValue; a timer event checks
// the deadlines once per tick while requests are outstanding. An expired request makes the
// stand-in call HwResetBus for its path and restart its deadline; after
// settings.resetsPerTimeout resets the stand-in completes it itself with SRB_STATUS_TIMEOUT.
#include "sim/port/active_call.h"
#include "sim/port/data_hash.h"

#include <algorithm>
#include <stdexcept>

namespace sim::port {

Request& RequestTable::add()
{
    if (size_ % kPerBlock == 0) {
        blocks_.push_back(std::make_unique<Request[]>(kPerBlock));
        blockAt_[reinterpret_cast<std::uintptr_t>(blocks_.back().get())] = blocks_.size() - 1;
    }
    Request& request = (*this)[size_];
    request.id = size_++;
    return request;
}

const Request& RequestTable::at(std::size_t id) const
{
    if (id >= size_) throw std::out_of_range("port stand-in: no request " + std::to_string(id));
    return (*this)[id];
}

Request* RequestTable::ofSrb(const void* srb)
{
    const auto address = reinterpret_cast<std::uintptr_t>(srb);
    auto block = blockAt_.upper_bound(address);
    if (block == blockAt_.begin()) return nullptr;
    --block;
    const std::size_t slot = (address - block->first) / sizeof(Request);
    if (slot >= kPerBlock) return nullptr;
    const std::size_t id = block->second * kPerBlock + slot;
    if (id >= size_) return nullptr;
    Request& request = (*this)[id];
    return &request.srb == srb ? &request : nullptr;
}

std::size_t PortDriverImpl::submit(std::size_t adapterIndex, ClientRequest client,
                                   std::optional<std::size_t> whileOutstanding)
{
    if (adapterIndex >= adapters_.size()) {
        throw std::out_of_range("port stand-in: a request for adapter " + std::to_string(adapterIndex) + ", but " +
                                std::to_string(adapters_.size()) + " adapters were found");
    }
    if (client.abortTarget && *client.abortTarget >= requests_.size()) {
        throw std::out_of_range("port stand-in: an abort names request " + std::to_string(*client.abortTarget) +
                                ", which was not submitted");
    }
    if (whileOutstanding && *whileOutstanding >= requests_.size()) {
        throw std::out_of_range("port stand-in: a request waits on request " + std::to_string(*whileOutstanding) +
                                ", which was not submitted");
    }
    Adapter& adapter = *adapters_[adapterIndex];
    Request& request = requests_.add();
    request.adapter = static_cast<std::uint16_t>(adapterIndex);
    request.function = client.function;
    request.times.issued = machine_.clock().now();
    request.dataLength = client.dataLength;
    if (!client.dataOut.empty()) {
        std::vector<std::uint8_t>& dataOut = request.inFlight().dataOut;
        dataOut = std::move(client.dataOut);
        if (dataOut.size() > client.dataLength) dataOut.resize(client.dataLength);
    }
    request.bufferPlacement = client.bufferPlacement;
    request.bufferOffsetInPage = static_cast<std::uint16_t>(client.bufferOffsetInPage % kPageSize);
    ++unfinished_;

    // The SRB holds the rest of what the client sent; the buffer comes at issue.
    SCSI_REQUEST_BLOCK& srb = request.srb;
    srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    srb.Function = client.function;
    srb.PathId = client.pathId;
    srb.TargetId = client.targetId;
    srb.Lun = client.lun;
    const std::size_t cdbBytes = std::min<std::size_t>(client.cdb.size(), sizeof srb.Cdb);
    std::copy_n(client.cdb.begin(), cdbBytes, srb.Cdb);
    srb.CdbLength = client.cdbLength.value_or(static_cast<UCHAR>(cdbBytes));
    srb.SrbFlags = client.srbFlags;
    srb.DataTransferLength = client.dataLength;
    srb.TimeOutValue = client.timeOutValue;
    if (client.abortTarget) srb.NextSrb = &requests_[*client.abortTarget].srb;
    srb.SrbStatus = SRB_STATUS_PENDING;

    // The port driver knows the unit once it sends it a request.
    logicalUnit(adapter, srb.PathId, srb.TargetId, srb.Lun, true);
    if (machine_.trace().enabled())
        traceCall("request-issued", static_cast<std::uint32_t>(request.id), requestName(request));

    if (!adapter.inService()) {
        // An adapter whose initialisation failed, or that the watchdog stopped, takes no
        // requests.
        request.state = RequestState::Outstanding;
        srb.SrbStatus = SRB_STATUS_NO_HBA;
        request.completing = true;
        adapter.outstanding.push_back(request.id);
        completing_.push_back(request.id);
        processCompletions();
        return request.id;
    }
    if (whileOutstanding && requests_[*whileOutstanding].state != RequestState::Outstanding &&
        requests_[*whileOutstanding].state != RequestState::Completed) {
        request.state = RequestState::Waiting;
        request.inFlight().waitFor = whileOutstanding;
        waiting_.push_back(request.id);
        return request.id;
    }
    request.state = RequestState::Queued;
    adapter.queue.push(request.id, request.queueUnit());
    return request.id;
}

void PortDriverImpl::releaseWaiters(std::size_t id)
{
    std::erase_if(waiting_, [&](std::size_t waiter) {
        Request& waiting = requests_[waiter];
        if (waiting.flight->waitFor != id) return false;
        waiting.state = RequestState::Queued;
        adapters_[waiting.adapter]->queue.push(waiter, waiting.queueUnit());
        return true;
    });
}

bool PortDriverImpl::startNextRequest(Adapter& adapter)
{
    if (!adapter.ready || !adapter.inService()) return false;
    const std::optional<std::size_t> eligible = adapter.queue.next();
    if (!eligible) return false;
    if (adapter.running != Callback::None) {
        // Only a run loop started from inside a callback gets here.
        call(&adapter, Callback::HwStartIo, [] {});
        return false;
    }
    Request& request = requests_[*eligible];
    RequestInFlight& flight = request.inFlight();
    adapter.queue.take();
    request.holdingUnit = request.holdsUnit();
    giveBuffer(request);
    const Miniport& miniport = miniports_[adapter.miniport];
    if (miniport.init.SrbExtensionSize > 0) {
        if (adapter.freeSrbExtensions.empty()) {
            GuardOwner owner{GuardedKind::SrbExtension, adapter.findCall,
                             static_cast<std::uint32_t>(adapter.srbExtensionPool.size())};
            adapter.srbExtensionPool.push_back(
                allocateGuarded(miniport.init.SrbExtensionSize, Placement::Contiguous, 0, owner));
            adapter.freeSrbExtensions.push_back(adapter.srbExtensionPool.back());
        }
        flight.srbExtension = adapter.freeSrbExtensions.back();
        adapter.freeSrbExtensions.pop_back();
        // What the block's last user wrote late is found before its watch ends.
        recheckMemory();
        endWatchOfSrbExtension(flight.srbExtension);
        request.srb.SrbExtension = flight.srbExtension;
    }
    request.state = RequestState::Outstanding;
    request.times.started = machine_.clock().now();
    flight.deadline = machine_.clock().now() + static_cast<SimTime>(request.srb.TimeOutValue) * kSecond;
    adapter.outstanding.push_back(request.id);
    adapter.ready = false;
    armTimer();
    PHW_STARTIO startIo = miniport.init.HwStartIo;
    adapter.inHand = request.id;
    call(&adapter, Callback::HwStartIo, [&] { startIo(adapter.extensionBase(), &request.srb); });
    adapter.inHand.reset();

    // Requests held back until this one reached the miniport go to the queue now.
    releaseWaiters(request.id);
    return true;
}

void PortDriverImpl::giveBuffer(Request& request)
{
    if (request.dataLength == 0) return;
    RequestInFlight& flight = request.inFlight();
    flight.buffer = allocateGuarded(request.dataLength, request.bufferPlacement, request.bufferOffsetInPage,
                                    {GuardedKind::DataBuffer, request.id});
    std::copy(flight.dataOut.begin(), flight.dataOut.end(), flight.buffer);
    request.srb.DataBuffer = flight.buffer;
    // The buffer holds the data to send from now on.
    std::vector<std::uint8_t>().swap(flight.dataOut);
}

void PortDriverImpl::notification(SCSI_NOTIFICATION_TYPE type, PVOID extension, va_list arguments)
{
    count(Routine::Notification);
    Adapter* adapter = adapterOf(extension, "ScsiPortNotification");
    if (adapter == nullptr) return;
    ActiveCall* active = activeCall();
    Callback callback = active != nullptr ? active->callback : Callback::None;
    switch (type) {
    case RequestComplete: {
        auto* srb = va_arg(arguments, PSCSI_REQUEST_BLOCK);
        if (machine_.trace().enabled()) traceNotification("RequestComplete", srb);
        Request* request = requestOf(srb);
        if (request == nullptr) {
            violate("completed-unknown", "RequestComplete for an SRB that the port driver never issued");
        } else if (request->state == RequestState::Completed) {
            violate("completed-twice",
                    "RequestComplete for " + requestName(*request) + ", which was already completed");
        } else if (request->completing) {
            violate("completed-twice", "RequestComplete for " + requestName(*request) + ", which " +
                                           (request->byCompleteAll ? "ScsiPortCompleteRequest" : "a RequestComplete") +
                                           " had already returned in this callback");
        } else if (request->state != RequestState::Outstanding) {
            violate("completed-not-outstanding",
                    "RequestComplete for " + requestName(*request) + ", which was never given to HwStartIo");
        } else {
            request->completing = true;
            completing_.push_back(request->id);
        }
        break;
    }
    case NextRequest:
    case NextLuRequest:
        if (machine_.trace().enabled())
            traceNotification(type == NextRequest ? "NextRequest" : "NextLuRequest", nullptr);
        if (callback != Callback::HwStartIo && callback != Callback::HwInterrupt && callback != Callback::HwResetBus) {
            violate("next-request-out-of-turn", std::string("NextRequest notified from ") + callbackName(callback) +
                                                    " of " + adapterName(*adapter) +
                                                    "; it is allowed in HwStartIo, HwInterrupt and HwResetBus only");
        }
        adapter->ready = true;
        break;
    case ResetDetected:
        if (machine_.trace().enabled()) traceNotification("ResetDetected", nullptr);
        ++adapter->resetsDetected;
        break;
    default:
        violate("notification-unsupported", "ScsiPortNotification of type " + std::to_string(static_cast<int>(type)) +
                                                ", which this port driver does not serve");
        break;
    }
}

void PortDriverImpl::completeRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun, UCHAR status)
{
    count(Routine::CompleteRequest);
    Adapter* adapter = adapterOf(extension, "ScsiPortCompleteRequest");
    if (adapter == nullptr) return;
    if (machine_.trace().enabled()) {
        traceNotification("CompleteRequest", nullptr,
                          "path " + std::to_string(pathId) + " target " + std::to_string(targetId) + " lun " +
                              std::to_string(lun) + " status " + std::to_string(status));
    }
    for (std::size_t id : adapter->outstanding) {
        Request& request = requests_[id];
        const SCSI_REQUEST_BLOCK& srb = request.srb;
        if (request.completing || srb.PathId != pathId) continue;
        if (!settings_.completeAllCountsSrbInHand && adapter->inHand == id) continue;
        if (targetId != 0xFF && srb.TargetId != targetId) continue;
        if (lun != 0xFF && srb.Lun != lun) continue;
        request.srb.SrbStatus = status;
        request.completing = true;
        request.byCompleteAll = true;
        completing_.push_back(id);
    }
}

void PortDriverImpl::processCompletions()
{
    while (!completing_.empty()) {
        std::vector<std::size_t> batch;
        batch.swap(completing_);
        for (std::size_t id : batch) {
            Request& request = requests_[id];
            RequestInFlight& flight = request.inFlight();
            Adapter& adapter = *adapters_[request.adapter];
            std::erase(adapter.outstanding, id);
            if (request.holdingUnit) adapter.queue.release(*request.queueUnit());
            request.holdingUnit = false;
            request.state = RequestState::Completed;
            request.completing = false;
            --unfinished_;

            Completion completion;
            completion.requestId = id;
            completion.order = completionsMade_++;
            completion.srbStatus = request.srb.SrbStatus;
            completion.scsiStatus = request.srb.ScsiStatus;
            completion.dataTransferLength = request.srb.DataTransferLength;
            completion.dataLength = request.dataLength;
            completion.time = machine_.clock().now();
            completion.byCompleteAll = request.byCompleteAll;
            // A request that was never issued has no buffer: it completes with the bytes the
            // client gave, padded with zeros, as its buffer would have held them.
            std::vector<std::uint8_t> given;
            if (flight.buffer == nullptr && request.dataLength != 0) {
                given = std::move(flight.dataOut);
                given.resize(request.dataLength);
            }
            const std::span<const std::uint8_t> buffer =
                flight.buffer != nullptr ? std::span<const std::uint8_t>(flight.buffer, request.dataLength)
                                         : std::span<const std::uint8_t>(given);
            completion.dataHash = dataHash(buffer);
            if (settings_.keepCompletionData) completion.data.assign(buffer.begin(), buffer.end());
            if (settings_.keepCompletions) {
                if (completionOf_.size() <= id) completionOf_.resize(id + 1);
                completionOf_[id] = completions_.size();
                completions_.push_back(std::move(completion));
            }
            if (completionObserver_)
                completionObserver_(settings_.keepCompletions ? completions_.back() : completion, buffer);

            retireCompletion(request);
            if (flight.srbExtension != nullptr)
                adapters_[request.adapter]->freeSrbExtensions.push_back(flight.srbExtension);
            request.flight.reset();

            releaseWaiters(id);
        }
    }
}

void PortDriverImpl::armTimer()
{
    if (timerArmed_) return;
    timerArmed_ = true;
    timerEvent_ = machine_.clock().scheduleIn(settings_.timerTick, [this] { timerTick(); });
}

// The tick runs as a clock event, possibly in the middle of a callback: it only marks the
// deadlines as due; the run loop acts on them between callbacks.
void PortDriverImpl::timerTick()
{
    timerArmed_ = false;
    timerDue_ = true;
    bool outstanding =
        std::any_of(adapters_.begin(), adapters_.end(), [](const Adapter* a) { return !a->outstanding.empty(); });
    if (outstanding) armTimer();
}

bool PortDriverImpl::handleTimeouts()
{
    if (!timerDue_) return false;
    timerDue_ = false;
    bool acted = false;
    for (Adapter* adapter : adapters_) {
        std::vector<std::size_t> held = adapter->outstanding;
        for (std::size_t id : held) {
            Request& request = requests_[id];
            if (request.state != RequestState::Outstanding || request.completing) continue;
            SimTime now = machine_.clock().now();
            if (request.flight->deadline > now) continue;
            if (adapter->running != Callback::None) {
                timerDue_ = true;  // acted on once the callback returns
                continue;
            }
            unsigned expiries = ++request.flight->expiries;
            acted = true;
            if (expiries > settings_.resetsPerTimeout) {
                timeouts_.push_back({id, expiries, true, now});
                violate("never-completed", requestName(request) + " was still outstanding after " +
                                               std::to_string(settings_.resetsPerTimeout) +
                                               " bus resets; the port driver completed it with SRB_STATUS_TIMEOUT");
                request.srb.SrbStatus = SRB_STATUS_TIMEOUT;
                request.completing = true;
                request.reportedNeverCompleted = true;
                completing_.push_back(id);
                processCompletions();
                continue;
            }
            timeouts_.push_back({id, expiries, false, now});
            if (machine_.trace().enabled())
                traceCall("request-timeout", static_cast<std::uint32_t>(id), requestName(request));
            PHW_RESET_BUS resetBus = miniports_[adapter->miniport].init.HwResetBus;
            ULONG pathId = request.srb.PathId;
            call(adapter, Callback::HwResetBus, [&] { resetBus(adapter->extensionBase(), pathId); });
            if (request.state == RequestState::Outstanding) {
                request.flight->deadline =
                    machine_.clock().now() + static_cast<SimTime>(request.srb.TimeOutValue) * kSecond;
            }
        }
    }
    return acted;
}

}  // namespace sim::port
