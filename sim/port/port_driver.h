// The port-driver stand-in: what the platform's SCSI port driver does toward a miniport,
// within what the miniports rely on, with the miniport's side of the contract checked.
//
// A PortDriver serves one simulated machine. Each driver's entry point is run through
// loadDriver(); its ScsiPortInitialize call registers the miniport and runs the find-adapter
// loop, then HwInitialize for every adapter found. Requests come from the client interface
// (what the class drivers would send), are queued per logical unit and started one at a
// time per adapter with the NextRequest protocol; interrupts are delivered when no callback
// of the adapter runs; a request that outlives its time-out makes the stand-in call the
// miniport's reset-bus routine.
#pragma once

#include "port_config.h"
#include "sim/machine/machine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::port {

using DriverEntryFn = ULONG(NTAPI*)(PVOID DriverObject, PVOID RegistryPath);

// What the port driver hands the find-adapter routine, per call, before the miniport fills it.
struct SuppliedConfiguration {
    ULONG busInterruptLevel = 0;
    UCHAR initiatorBusId = 0xFF;  // 0xFF: not given
    std::optional<ACCESS_RANGE> accessRange;  // element 0, when the port driver supplies one
    std::optional<KINTERRUPT_MODE> interruptMode;
};

// One logical unit's address.
struct LogicalUnitAddress {
    UCHAR pathId = 0, targetId = 0, lun = 0;
    bool operator==(const LogicalUnitAddress&) const = default;
};

struct PortSettings {
    // Number of system buses of each interface type; the find-adapter loop runs over each.
    unsigned busesPerInterface = 1;
    // Placement of the uncached and SRB extensions in physical memory.
    Placement extensionPlacement = Placement::Contiguous;
    // Where in its first page the uncached extension starts.
    std::uint32_t uncachedOffsetInPage = 0;
    // Configuration supplied to the n-th find-adapter call of a miniport (by call index);
    // calls beyond the list get the defaults.
    std::vector<SuppliedConfiguration> supplied;
    bool uncachedExtensionFails = false;
    // A request's time-out is checked once a second, as the platform's timer does.
    SimTime timerTick = kSecond;
    // After this many bus resets for one timed-out request the stand-in gives up on it.
    unsigned resetsPerTimeout = 2;
    // Debug prints at or below this level are recorded (the debug log keeps the level).
    ULONG debugPrintLevel = 4;
    // A find-adapter call that answers "not found" ends the search on that bus, whatever its
    // call-again flag says (the next bus, if any, is searched from a first call again). With
    // false, "not found" goes on like an error: another call while the flag is TRUE.
    bool notFoundEndsBus = true;
    // A guest error of a device model (an access the board would not answer as the driver
    // expects) is a contract violation "guest-error", unless the run expects them.
    bool expectGuestErrors = false;

    // Port-driver behaviours where real port drivers may differ; a miniport must be right
    // under each of them.

    // Whether ScsiPortCompleteRequest counts the SRB of the running HwStartIo (a reset-bus
    // or abort SRB in hand) among the requests it completes. The platform's port driver
    // does: that SRB is already one of its logical unit's active requests.
    bool completeAllCountsSrbInHand = true;
    // ScsiPortGetLogicalUnit answers null for an address outside what the adapter declared:
    // a path at or beyond its NumberOfBuses, a target at or beyond its
    // MaximumNumberOfTargets or equal to its own initiator id on that path.
    bool refuseLogicalUnitsOutsideBus = false;
    // ... and for these addresses; with refuseEveryLogicalUnit, for all of them.
    std::vector<LogicalUnitAddress> refusedLogicalUnits;
    bool refuseEveryLogicalUnit = false;
    // 0-based indices, over the whole stand-in, of ScsiPortGetDeviceBase calls answered with
    // null (no mapping made), as a port driver does when it cannot map the range.
    std::vector<std::size_t> refusedDeviceBaseCalls;

    // The watchdog: a miniport callback (not DriverEntry) that is still running after this
    // much simulated time, or after this many port-routine calls (every register and port
    // access, trapped plain access and stall is one), is stopped and reported; its adapter
    // then takes no more callbacks. A callback still running when run() (not runFor())
    // reaches its limit is stopped there too. 0 leaves that measure unlimited.
    SimTime watchdogSimulatedTime = 60 * kSecond;
    std::uint64_t watchdogAccesses = 200'000'000;

    // Guard bytes: every block of physical memory the stand-in hands out (data buffers, SRB
    // and uncached extensions) is watched for writes in the unused rest of its own pages;
    // with guardBytes > 0 it also gets that many more on each side, so that even a block
    // that fills its pages is guarded (this moves the blocks in physical memory).
    std::uint32_t guardBytes = 0;
    // A write into a completed request's SRB, SRB extension or data buffer is a violation
    // ("write-after-completion"); false overlooks it (for a fault known and mended elsewhere).
    bool checkWritesAfterCompletion = true;

    // The run ScsiPortGetPhysicalAddress reports for an SRB's data buffer: to the end of the
    // buffer's last page, as far as it is physically contiguous (the platform's port driver
    // reports whole mapped pages, so a run may reach past the bytes left of the transfer and
    // the miniport trims it); false stops it at the end of the transfer.
    bool physicalRunsPastTransfer = true;
    // Calls the miniport's HwAdapterState, when it has one, with the save flag right after
    // each find-adapter call that found an adapter, where the platform's port driver takes
    // the adapter over from the machine's firmware.
    bool callAdapterState = true;
    // Each completion keeps a copy of its buffer in Completion::data. Long runs turn this off
    // (the completion's hash and length stay, and an observer sees the buffer once), so that
    // memory does not grow with the bytes moved.
    bool keepCompletionData = true;
    // Each recorded debug print is kept in debugLog(). Long runs turn this off and take the
    // prints through observeDebugLog() as they come, so that memory does not grow with them.
    bool keepDebugLog = true;
    // Each completion is kept in completions() and completion(). Long runs turn this off and
    // take the completions through observeCompletions() as they come, so that memory does not
    // grow with the number of requests (completed() still answers for every request).
    bool keepCompletions = true;

    // For these ScsiPortGetPhysicalAddress calls with an SRB (0-based, over the whole
    // stand-in) the run is reported as 0 bytes, as for an address a port driver cannot
    // translate; the miniport must refuse to describe such a buffer.
    std::vector<std::size_t> zeroLengthPhysicalRunCalls;
};

// One request from the client (class-driver) side.
struct ClientRequest {
    UCHAR function = SRB_FUNCTION_EXECUTE_SCSI;
    UCHAR pathId = 0, targetId = 0, lun = 0;
    std::vector<std::uint8_t> cdb;
    // The CdbLength the SRB claims when it is not the number of bytes in `cdb`: 0 for a CDB
    // that is there, or a length beyond the sixteen bytes the SRB holds.
    std::optional<UCHAR> cdbLength;
    ULONG srbFlags = 0;
    ULONG dataLength = 0;  // size of the data buffer (0: none)
    std::vector<std::uint8_t> dataOut;  // initial buffer contents (writes, from issue); padded with zeros
    ULONG timeOutValue = 10;  // seconds
    Placement bufferPlacement = Placement::Contiguous;
    std::uint32_t bufferOffsetInPage = 0;
    std::optional<std::size_t> abortTarget;  // abort: the request (by id) that NextSrb names
};

struct Completion {
    std::size_t requestId = 0;
    std::size_t order = 0;  // 0-based completion order over the whole stand-in
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    ULONG dataTransferLength = 0;  // as the miniport left it
    std::vector<std::uint8_t> data;  // the buffer after completion, when settings keep it
    ULONG dataLength = 0;  // size of the request's data buffer (0: none)
    std::uint64_t dataHash = 0;  // data_hash.h of the buffer after completion
    SimTime time = 0;
    bool byCompleteAll = false;  // returned through ScsiPortCompleteRequest
};

// When a request reached the stand-in and when HwStartIo was given it.
struct RequestTimes {
    SimTime issued = 0;
    std::optional<SimTime> started;
};

struct ErrorLogEntry {
    std::size_t adapter = 0;  // during a find-adapter call: the index that call's adapter gets if found
    bool hasSrb = false;
    std::optional<std::size_t> requestId;
    UCHAR pathId = 0, targetId = 0, lun = 0;
    ULONG errorCode = 0;
    ULONG uniqueId = 0;
    SimTime time = 0;
};

struct DebugLogEntry {
    ULONG level = 0;
    std::string text;
    SimTime time = 0;
};

struct ContractViolation {
    std::string check;  // short name: "completed-twice", "completed-not-outstanding", "completed-unknown",
        // "never-completed", "next-request-out-of-turn", "access-unmapped",
        // "access-released", "callback-reentered", "callback-watchdog",
        // "write-outside-buffer", "write-after-completion", ...
    std::string message;  // one clear sentence naming what broke
    SimTime time = 0;
};

// What a find-adapter call returned and left behind.
struct FindAdapterCall {
    std::size_t miniport = 0;
    ULONG systemIoBusNumber = 0;
    ULONG result = 0;
    BOOLEAN again = FALSE;
    PORT_CONFIGURATION_INFORMATION configuration{};
    std::vector<ACCESS_RANGE> accessRanges;
    std::vector<std::uint8_t> deviceExtension;  // bytes of the extension after the call
    std::size_t callIndex = 0;  // 0-based index of the call within its miniport
    std::optional<std::size_t> adapter;  // the adapter it found (SP_RETURN_FOUND)
    unsigned mappingsMade = 0;  // ScsiPortGetDeviceBase mappings made during the call
    unsigned leakedMappings = 0;  // of those, still mapped when a failed call returned
};

// One device-base mapping handed out by ScsiPortGetDeviceBase.
struct MappingRecord {
    Space space = Space::Memory;
    std::uint32_t physicalBase = 0;
    std::uint32_t length = 0;
    std::uintptr_t virtualBase = 0;
    bool alive = true;  // not released by ScsiPortFreeDeviceBase
    std::size_t findCall = 0;  // index into findAdapterCalls() of the call that made it
    std::optional<std::size_t> adapter;  // the adapter it belongs to, once found
};

// A request that outlived its time-out (reported, not a violation: the miniport's reset-bus
// routine is then called, or the stand-in gives the request up).
struct TimeoutRecord {
    std::size_t requestId = 0;
    unsigned expiry = 0;  // 1 for the first expiry of the request
    bool gaveUp = false;  // completed by the stand-in with SRB_STATUS_TIMEOUT
    SimTime time = 0;
};

struct RoutineCounters {
    // Port routine name -> calls; trapped plain accesses to mapped windows count as
    // "(plain read)" and "(plain write)".
    std::map<std::string, std::uint64_t> calls;
    std::map<std::string, std::uint64_t> registerAccesses;  // "io:0x330" / "mem:0xCB880" -> accesses
};

class PortDriverImpl;

class PortDriver {
public:
    PortDriver(Machine& machine, PortSettings settings = {});
    ~PortDriver();
    PortDriver(const PortDriver&) = delete;
    PortDriver& operator=(const PortDriver&) = delete;

    // Run a driver's entry point (host build or a loaded image's DriverEntry). Returns the
    // entry point's status. The miniport keeps the name for the reports.
    ULONG loadDriver(DriverEntryFn entry, std::string name);

    std::size_t miniportCount() const;
    std::size_t adapterCount() const;
    // Adapters in the order found: which miniport, and its device extension.
    std::size_t adapterMiniport(std::size_t adapter) const;
    void* deviceExtension(std::size_t adapter) const;
    const PORT_CONFIGURATION_INFORMATION& configuration(std::size_t adapter) const;
    bool initialized(std::size_t adapter) const;  // HwInitialize returned TRUE
    const std::vector<FindAdapterCall>& findAdapterCalls() const;

    // Client interface. Returns the request id (0-based, in submission order).
    std::size_t submit(std::size_t adapter, ClientRequest request);
    // Submit when request `whileOutstanding` is outstanding with the miniport (given to
    // HwStartIo and not yet completed); if it completes first, submitted then anyway.
    std::size_t submitWhileOutstanding(std::size_t adapter, ClientRequest request, std::size_t whileOutstanding);

    // Run the machine until nothing is left to do: every submitted request has completed (or
    // was given up) and no interrupt is pending. Stops early when nothing can happen any more
    // (no event left) or when `limit` of simulated time from now has passed; requests still
    // with the miniport then are reported "never-completed".
    void run(SimTime limit = 3600 * kSecond);
    // Run for exactly this much simulated time.
    void runFor(SimTime duration);
    // Asked at every turn of the run loop, between callbacks: once it answers true, run() and
    // runFor() return there at once (the user interrupted, the host failed), leaving the
    // requests outstanding as they are.
    void stopWhen(std::function<bool()> stop);
    bool stopped() const;

    // Called at every completion with the request's buffer as it is then, just before the
    // buffer is freed (empty for a request without data; the client's bytes for one that
    // completed without being issued). It reads: the run's memory is not checked for what an
    // observer writes.
    using CompletionObserver = std::function<void(const Completion&, std::span<const std::uint8_t> buffer)>;
    void observeCompletions(CompletionObserver observer);
    // Called with every recorded debug print as it is made, whether or not it is kept.
    using DebugLogObserver = std::function<void(const DebugLogEntry&)>;
    void observeDebugLog(DebugLogObserver observer);

    bool completed(std::size_t requestId) const;
    // Only while the settings keep completions.
    const Completion& completion(std::size_t requestId) const;
    const std::deque<Completion>& completions() const;  // in completion order; kept ones only
    const RequestTimes& times(std::size_t requestId) const;

    const std::vector<ErrorLogEntry>& errorLog() const;
    const std::vector<DebugLogEntry>& debugLog() const;
    const std::vector<ContractViolation>& violations() const;
    const RoutineCounters& counters() const;
    const std::vector<MappingRecord>& mappings() const;
    const std::vector<TimeoutRecord>& timeouts() const;
    // ResetDetected notifications of an adapter.
    std::uint64_t resetsDetected(std::size_t adapter) const;
    // The SRB the stand-in built for a request (stays valid for the stand-in's lifetime). Its
    // DataBuffer is null until the request is issued (given to HwStartIo), when the buffer is
    // taken from physical memory; after completion it names the freed buffer.
    const SCSI_REQUEST_BLOCK& srb(std::size_t requestId) const;

    // Logical-unit extension (nullptr until the miniport or the stand-in created it).
    void* logicalUnitExtension(std::size_t adapter, UCHAR pathId, UCHAR targetId, UCHAR lun) const;

    Machine& machine();

private:
    std::unique_ptr<PortDriverImpl> impl_;
};

}  // namespace sim::port
