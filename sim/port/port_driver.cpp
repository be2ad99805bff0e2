// Construction of the stand-in and the public accessors of PortDriver.
#include "sim/port/active_call.h"

#include <stdexcept>

namespace sim::port {

PortDriverImpl::PortDriverImpl(Machine& machine, PortSettings settings)
    : machine_(machine), settings_(std::move(settings))
{
    // Tested before the listener is added: a constructor that throws gets no destructor call, so a
    // registration made earlier would leave the trace with a dangling reference.
    if (settings_.timerTick <= 0)
        throw std::invalid_argument("port stand-in: the timer tick must be a positive duration");
    machine_.trace().addGuestErrorListener(*this);
}

PortDriverImpl::~PortDriverImpl()
{
    machine_.trace().removeGuestErrorListener(*this);
    // The clock belongs to the machine, which is only referenced here, so an armed tick has to be
    // cancelled before this object goes.
    if (timerArmed_) machine_.clock().cancel(timerEvent_);
    // The trap is given page starts, while virtualBase may lie inside a page: with 4096-byte
    // pages, a base ending in 0x330 is rounded down to one ending in 0x000. `alive` is not
    // consulted, so the loop takes in freed mappings still in the table.
    for (const Mapping& mapping : mappingTable_)
        WindowTrap::instance().release(mapping.virtualBase & ~std::uintptr_t{kPageSize - 1});
}

namespace {

// Returns a reference into the vector, or throws with the index and the size: index 2 of two
// adapters gives "no adapter 2 (there are 2)". For adapters_ the element is itself a pointer,
// hence the arrow at the call sites.
template <typename T>
const T& checked(const std::vector<T>& items, std::size_t index, const char* what)
{
    if (index >= items.size()) {
        throw std::out_of_range(std::string("port stand-in: no ") + what + " " + std::to_string(index) +
                                " (there are " + std::to_string(items.size()) + ")");
    }
    return items[index];
}

}  // namespace

PortDriver::PortDriver(Machine& machine, PortSettings settings)
    : impl_(std::make_unique<PortDriverImpl>(machine, std::move(settings)))
{
    // Plain accesses to the windows this stand-in maps come to it while it exists.
    WindowTrap::instance().setHandler(impl_.get());
}

// This body runs before impl_ is destroyed, so the trap drops its pointer while the object still
// exists. The comparison leaves a handler alone that another PortDriver has set since.
PortDriver::~PortDriver()
{
    if (WindowTrap::instance().handler() == impl_.get()) WindowTrap::instance().setHandler(nullptr);
}

ULONG PortDriver::loadDriver(DriverEntryFn entry, std::string name)
{
    // clientCalls_ is part of MemoryTurn, so the bump makes the turn differ from that of the last
    // memory check, and recheckMemory() cannot skip its work on the strength of a check made
    // before this call.
    ++impl_->clientCalls_;
    return impl_->loadDriver(entry, std::move(name));
}

std::size_t PortDriver::miniportCount() const { return impl_->miniports_.size(); }
std::size_t PortDriver::adapterCount() const { return impl_->adapters_.size(); }

std::size_t PortDriver::adapterMiniport(std::size_t adapter) const
{
    return checked(impl_->adapters_, adapter, "adapter")->miniport;
}

void* PortDriver::deviceExtension(std::size_t adapter) const
{
    return checked(impl_->adapters_, adapter, "adapter")->extensionBase();
}

const PORT_CONFIGURATION_INFORMATION& PortDriver::configuration(std::size_t adapter) const
{
    return checked(impl_->adapters_, adapter, "adapter")->config;
}

bool PortDriver::initialized(std::size_t adapter) const
{
    return checked(impl_->adapters_, adapter, "adapter")->initialized;
}

const std::vector<FindAdapterCall>& PortDriver::findAdapterCalls() const { return impl_->findCalls_; }

std::size_t PortDriver::submit(std::size_t adapter, ClientRequest request)
{
    ++impl_->clientCalls_;
    return impl_->submit(adapter, std::move(request), std::nullopt);
}

std::size_t PortDriver::submitWhileOutstanding(std::size_t adapter, ClientRequest request, std::size_t whileOutstanding)
{
    ++impl_->clientCalls_;
    return impl_->submit(adapter, std::move(request), whileOutstanding);
}

void PortDriver::run(SimTime limit)
{
    ++impl_->clientCalls_;
    // The flag is `exact`: false lets the run end once nothing is left to do, true in runFor()
    // uses up the whole duration.
    impl_->run(limit, false);
}
void PortDriver::runFor(SimTime duration)
{
    ++impl_->clientCalls_;
    impl_->run(duration, true);
}
void PortDriver::stopWhen(std::function<bool()> stop) { impl_->stopWhen_ = std::move(stop); }
bool PortDriver::stopped() const { return impl_->stopped_; }

bool PortDriver::completed(std::size_t requestId) const
{
    // The bound is tested first, so an id that was never submitted answers false instead of
    // indexing past the table.
    return requestId < impl_->requests_.size() && impl_->requests_[requestId].state == RequestState::Completed;
}

const Completion& PortDriver::completion(std::size_t requestId) const
{
    // Unknown and unfinished ids both end here, ahead of the settings test, so the logic_error
    // below is raised only for a request that did complete.
    if (!completed(requestId)) {
        throw std::out_of_range("port stand-in: request " + std::to_string(requestId) + " has not completed");
    }
    if (!impl_->settings_.keepCompletions)
        throw std::logic_error("port stand-in: completions are not kept (see PortSettings)");
    // completions_ is in completion order, so the id goes through completionOf_: if request 1
    // finishes before request 0, completionOf_[0] is 1.
    return impl_->completions_[impl_->completionOf_[requestId]];
}

void PortDriver::observeCompletions(CompletionObserver observer) { impl_->completionObserver_ = std::move(observer); }
void PortDriver::observeDebugLog(DebugLogObserver observer) { impl_->debugLogObserver_ = std::move(observer); }

const std::deque<Completion>& PortDriver::completions() const { return impl_->completions_; }
const RequestTimes& PortDriver::times(std::size_t requestId) const { return impl_->requests_.at(requestId).times; }
const std::vector<ErrorLogEntry>& PortDriver::errorLog() const { return impl_->errorLog_; }
const std::vector<DebugLogEntry>& PortDriver::debugLog() const { return impl_->debugLog_; }
const std::vector<ContractViolation>& PortDriver::violations() const { return impl_->violations_; }
const RoutineCounters& PortDriver::counters() const { return impl_->counters(); }
const std::vector<MappingRecord>& PortDriver::mappings() const { return impl_->mappingRecords_; }
const std::vector<TimeoutRecord>& PortDriver::timeouts() const { return impl_->timeouts_; }

std::uint64_t PortDriver::resetsDetected(std::size_t adapter) const
{
    return checked(impl_->adapters_, adapter, "adapter")->resetsDetected;
}

const SCSI_REQUEST_BLOCK& PortDriver::srb(std::size_t requestId) const
{
    if (requestId >= impl_->requests_.size()) {
        throw std::out_of_range("port stand-in: no request " + std::to_string(requestId));
    }
    return impl_->requests_[requestId].srb;
}

void* PortDriver::logicalUnitExtension(std::size_t adapter, UCHAR pathId, UCHAR targetId, UCHAR lun) const
{
    // The last argument is `create`: with false, a query does not bring a logical-unit extension
    // into being.
    return impl_->logicalUnit(*checked(impl_->adapters_, adapter, "adapter"), pathId, targetId, lun, false);
}

Machine& PortDriver::machine() { return impl_->machine_; }

}  // namespace sim::port
