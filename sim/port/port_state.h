// The inside of the port-driver stand-in: its records (miniports, adapters, mappings,
// requests) and the one class that holds them. The public face is PortDriver
// (port_driver.h); the ScsiPort* routines (scsiport_routines.cpp) reach this class through
// the active-call record of active_call.h.
//
// The members are defined by concern: find_adapter.cpp (registration, the find-adapter loop,
// initialisation), mappings.cpp (device bases, register and port access, trapped plain
// access), memory.cpp (uncached and SRB extensions, address translation, logical units),
// requests.cpp (the request table, queues, start, notifications, complete-all, completion,
// time-outs), run_loop.cpp (the run loop and interrupt delivery), logs.cpp (debug, error and
// trace output, violations), port_driver.cpp (construction and the public accessors).
#pragma once

#include "sim/machine/trap/window_trap.h"
#include "sim/machine/write_watch.h"
#include "sim/port/port_driver.h"
#include "sim/port/request_queue.h"

#include <array>
#include <csetjmp>
#include <cstdarg>
#include <deque>
#include <unordered_map>

namespace sim::port {

// The first byte of the page that holds `at`, and the end of the page that holds at - 1.
template <typename Byte>
Byte* pageStartOf(Byte* at)
{
    return reinterpret_cast<Byte*>(reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{kPageSize - 1});
}
template <typename Byte>
Byte* pageEndOf(Byte* at)
{
    return pageStartOf(at + kPageSize - 1);
}

enum class Callback : std::uint8_t {
    None,
    DriverEntry,
    HwFindAdapter,
    HwInitialize,
    HwStartIo,
    HwInterrupt,
    HwResetBus,
    HwAdapterState,
};

const char* callbackName(Callback callback);

// Every port routine, for the per-routine counters (an array, so the hot path does no map
// lookup); PlainRead/PlainWrite count the trapped plain accesses to mapped windows.
enum class Routine : std::uint8_t {
    Initialize,
    GetDeviceBase,
    FreeDeviceBase,
    ConvertUlongToPhysicalAddress,
    GetUncachedExtension,
    GetPhysicalAddress,
    GetVirtualAddress,
    GetLogicalUnit,
    Notification,
    CompleteRequest,
    LogError,
    DebugPrint,
    StallExecution,
    ReadPortUchar,
    WritePortUchar,
    ReadPortUlong,
    WritePortUlong,
    ReadRegisterUchar,
    WriteRegisterUchar,
    MoveMemory,
    PlainRead,
    PlainWrite,
    Count
};

const char* routineName(Routine routine);

struct Miniport {
    std::string name;
    HW_INITIALIZATION_DATA init{};
    PVOID hwContext = nullptr;
};

// A device base handed out by ScsiPortGetDeviceBase. Slices of the trap region are never
// reused, and they are handed out in rising order, so the table is sorted by virtualBase.
struct Mapping {
    std::uintptr_t virtualBase = 0;
    std::uint32_t length = 0;
    Space space = Space::Memory;
    std::uint32_t physicalBase = 0;
    bool alive = true;
    bool onEmptyBus = false;  // a system bus that holds none of the machine's boards
    std::size_t record = 0;  // index into PortDriverImpl::mappingRecords_
    const Window* window = nullptr;  // the window the last access went to
    const Window* wholeWindow = nullptr;  // the window, once found, when it claims the whole mapping
    // Accesses per offset; offsets past kDenseCounts go to the sparse map.
    static constexpr std::uint32_t kDenseCounts = 0x10000;
    std::vector<std::uint64_t> counts;
    std::unordered_map<std::uint32_t, std::uint64_t> sparseCounts;
    // For each access width up to 4, the offsets below which an access of that width lies
    // wholly inside the mapping (0 when none does), so that the check is one comparison.
    std::array<std::uint32_t, 5> fits{};

    void setLength(std::uint32_t bytes)
    {
        length = bytes;
        fits[0] = bytes;
        for (std::uint32_t width = 1; width < fits.size(); ++width)
            fits[width] = bytes >= width ? bytes - width + 1 : 0;
    }
    bool covers(std::uintptr_t address, unsigned width) const
    {
        std::uintptr_t offset = address - virtualBase;
        if (width < fits.size()) return offset < fits[width];
        return offset < length && length - offset >= width;
    }
    // The offset lies inside the mapping (covers() said so), so below kDenseCounts it is
    // inside the dense counts too.
    void count(std::uint32_t offset)
    {
        if (offset < kDenseCounts) {
            ++counts[offset];
        } else {
            ++sparseCounts[offset];
        }
    }
};

// A block of host memory the stand-in hands a miniport (device or logical-unit extension),
// with guard bytes on either side (guards.cpp).
struct HeapBlock {
    static constexpr std::size_t kGuardWords = 2;  // 16 bytes before and at least 16 after
    std::unique_ptr<std::uint64_t[]> words;
    std::uint64_t* base() const { return words.get() + kGuardWords; }
};

// Who a guarded block belongs to, for the messages.
enum class GuardedKind : std::uint8_t {
    DataBuffer,
    SrbExtension,
    UncachedExtension,
    DeviceExtension,
    LogicalUnitExtension
};

struct GuardOwner {
    GuardedKind kind = GuardedKind::DataBuffer;
    std::size_t index = 0;  // request id, or the find-adapter call of the adapter
    std::uint32_t detail = 0;  // SRB extension: its place in the pool; logical unit: path << 16 | target << 8 | lun
};

// Bytes beside a block that nobody may write: filled with kGuardByte, checked after every
// callback.
struct Guard {
    std::uint8_t* at = nullptr;
    std::uint32_t length = 0;
    const void* block = nullptr;
    bool beforeBlock = false;
    GuardOwner owner;
};

// A completed request whose memory is watched for writes: the SRB (kept by the stand-in) while
// it is among the most recent completions, the SRB extension until another request gets the
// block, the data buffer while it is held back from physical memory (guards.cpp).
struct Aftermath {
    std::size_t request = 0;
    SCSI_REQUEST_BLOCK srb{};
    std::uint8_t* srbExtension = nullptr;
    std::vector<std::uint8_t> extensionBytes;
    std::uint8_t* buffer = nullptr;  // held: its pages go back when the watch ends
    std::size_t bufferLength = 0;
    std::unique_ptr<WriteWatch> bufferWatch;  // its pages are read-only while it is held
};

// One device extension and what the port driver keeps with it: a candidate while its
// find-adapter call runs, an adapter once the call found one. Candidates of failed calls are
// kept (never freed) because a miniport may still hold a pointer to their extension.
struct Adapter {
    std::size_t miniport = 0;
    std::size_t findCall = 0;
    std::optional<std::size_t> index;  // set once found
    HeapBlock extension;
    ULONG extensionSize = 0;
    PORT_CONFIGURATION_INFORMATION config{};
    std::unique_ptr<ACCESS_RANGE[]> ranges;
    unsigned rangeCount = 0;

    std::uint8_t* uncached = nullptr;
    std::uint32_t uncachedSize = 0;
    bool uncachedAsked = false;

    // SRB extensions come from a pool that, like the platform's common buffer, stays mapped
    // for the adapter's life: a block goes back to the free list when its request completes
    // and is handed to a later request (its bytes as the last user left them).
    std::vector<std::uint8_t*> srbExtensionPool;
    std::vector<std::uint8_t*> freeSrbExtensions;

    std::map<std::uint32_t, HeapBlock> logicalUnits;  // key: path << 16 | target << 8 | lun

    bool initialized = false;  // HwInitialize returned TRUE
    bool ready = false;  // may be given the next request
    Callback running = Callback::None;
    bool reentryReported = false;
    bool stopped = false;  // the watchdog stopped one of its callbacks
    std::optional<std::size_t> inHand;  // the request of the running HwStartIo

    // Interrupt connection.
    bool interruptConnected = false;
    unsigned line = 0;
    KINTERRUPT_MODE mode = Latched;
    std::uint64_t pendingEdges = 0;
    bool stormStopped = false;  // level line given up until it drops
    std::uint32_t stormCount = 0;
    SimTime lastDelivery = -1;

    RequestQueue queue;  // requests waiting for HwStartIo
    std::vector<std::size_t> outstanding;  // request ids with the miniport, in start order
    std::uint64_t resetsDetected = 0;

    void* extensionBase() const { return extension.base(); }
    // Takes requests and callbacks: initialised and never stopped by the watchdog.
    bool inService() const { return initialized && !stopped; }
};

// The budget of the miniport callback that runs now (watchdog.cpp). It lives in the frame
// of the call that set it up, which is where the watchdog jumps back to.
struct Watch {
    Adapter* adapter = nullptr;
    Callback callback = Callback::None;
    SimTime start = 0;
    SimTime deadline = kNever;  // stopped at or after this simulated time
    bool deadlineIsRunEnd = false;  // the deadline is where run() ends, not the budget
    // Port-routine calls left (0: unlimited); while this watch is current, the next stretch
    // of them is counted down in PortDriverImpl::callsBeforeLook_ rather than here.
    std::uint64_t callsLeft = 0;
    std::jmp_buf escape;
};

enum class RequestState : std::uint8_t { Waiting, Queued, Outstanding, Completed };

// What a request needs only while the miniport may hold it, or before that only when it has
// write data or waits on another request (so that a long queue of reads holds none): the
// client's write data (until the request is issued), the buffer and SRB extension while the
// miniport holds it, and the time-out bookkeeping.
struct RequestInFlight {
    std::vector<std::uint8_t> dataOut;  // the client's write data, until the buffer holds it
    std::uint8_t* buffer = nullptr;  // from issue to completion
    std::uint8_t* srbExtension = nullptr;
    std::optional<std::size_t> waitFor;  // submitWhileOutstanding: the request it waits on
    SimTime deadline = kNever;
    unsigned expiries = 0;
};

// One request of the run. A completed request keeps only what the reports and the API read
// afterwards: its SRB (the miniport may still hold its address, and the stand-in watches it),
// its times and its buffer's size; `flight` goes at completion.
struct Request {
    SCSI_REQUEST_BLOCK srb{};
    RequestTimes times;
    std::size_t id = 0;
    ULONG dataLength = 0;  // size of the data buffer (0: none)
    // Small fields together, so that a run of many requests keeps a compact record of each.
    std::uint16_t adapter = 0;  // a run finds a handful
    std::uint16_t bufferOffsetInPage = 0;
    UCHAR function = SRB_FUNCTION_EXECUTE_SCSI;  // as the client sent it
    RequestState state = RequestState::Queued;
    Placement bufferPlacement = Placement::Contiguous;
    bool completing = false;  // notified in the running callback, processed after it
    bool byCompleteAll = false;
    bool reportedNeverCompleted = false;
    bool holdingUnit = false;  // keeps its unit busy in the queue while outstanding
    std::unique_ptr<RequestInFlight> flight;

    RequestInFlight& inFlight()
    {
        if (!flight) flight = std::make_unique<RequestInFlight>();
        return *flight;
    }

    // Requests that hold their logical unit while the miniport has them (execute, flush,
    // shutdown and the like); aborts and resets go to the miniport past a busy unit.
    bool holdsUnit() const
    {
        switch (function) {
        case SRB_FUNCTION_ABORT_COMMAND:
        case SRB_FUNCTION_RESET_BUS:
        case SRB_FUNCTION_RESET_DEVICE:
        case SRB_FUNCTION_TERMINATE_IO: return false;
        }
        return true;
    }
    // Where the request waits in its adapter's queue: its unit's line, or none.
    std::optional<RequestQueue::UnitKey> queueUnit() const
    {
        if (!holdsUnit()) return std::nullopt;
        return RequestQueue::UnitKey{srb.PathId} << 16 | RequestQueue::UnitKey{srb.TargetId} << 8 | srb.Lun;
    }
};

// Every request of the run by id, in blocks that never move (a miniport keeps the addresses of
// their SRBs), so that an SRB's address leads to its request without a table per request.
class RequestTable {
public:
    Request& add();
    std::size_t size() const { return size_; }
    Request& operator[](std::size_t id) { return blocks_[id / kPerBlock][id % kPerBlock]; }
    const Request& operator[](std::size_t id) const { return blocks_[id / kPerBlock][id % kPerBlock]; }
    const Request& at(std::size_t id) const;
    // The request whose SRB is at `srb`, or null for any other address.
    Request* ofSrb(const void* srb);

private:
    static constexpr std::size_t kPerBlock = 256;
    std::vector<std::unique_ptr<Request[]>> blocks_;
    std::map<std::uintptr_t, std::size_t> blockAt_;  // first byte of each block -> its index
    std::size_t size_ = 0;
};

class PortDriverImpl : public TrapHandler, private GuestErrorListener {
public:
    PortDriverImpl(Machine& machine, PortSettings settings);
    ~PortDriverImpl() override;

    // --- logs.cpp: a device model's guest error is the driver's broken contract with the board.
    void guestError(const TraceEvent& event) override;

    // --- find_adapter.cpp
    ULONG loadDriver(DriverEntryFn entry, std::string name);
    ULONG initialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID hwContext);

    // --- mappings.cpp
    PVOID getDeviceBase(PVOID extension, INTERFACE_TYPE busType, ULONG busNumber, SCSI_PHYSICAL_ADDRESS address,
                        ULONG length, BOOLEAN inIoSpace);
    void freeDeviceBase(PVOID extension, PVOID mappedAddress);
    // The register and port routines: constant routine, space and width once inlined into
    // each ScsiPort* routine, so that an access costs its accounting, one mapping check, the
    // window, the clock charge and the device's decode.
    [[gnu::always_inline]] std::uint32_t readRegister(Routine routine, Space space, std::uintptr_t address,
                                                      unsigned width)
    {
        count(routine);
        Mapping* mapping = mappedFor(routine, space, address, width);
        if (mapping == nullptr) return widthMask(width);
        return accessRead(*mapping, routine, space, address, width);
    }
    [[gnu::always_inline]] void writeRegister(Routine routine, Space space, std::uintptr_t address, unsigned width,
                                              std::uint32_t value)
    {
        count(routine);
        Mapping* mapping = mappedFor(routine, space, address, width);
        if (mapping == nullptr) return;
        accessWrite(*mapping, routine, space, address, width, value);
    }
    bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) override;
    [[gnu::always_inline]] bool plainRead(std::uintptr_t address, unsigned width, std::uint32_t& value)
    {
        count(Routine::PlainRead);
        Mapping* mapping = mappedFor(Routine::PlainRead, Space::Memory, address, width);
        if (mapping == nullptr) return false;
        value = accessRead(*mapping, Routine::PlainRead, Space::Memory, address, width);
        return true;
    }
    [[gnu::always_inline]] bool plainWrite(std::uintptr_t address, unsigned width, std::uint32_t value)
    {
        count(Routine::PlainWrite);
        Mapping* mapping = mappedFor(Routine::PlainWrite, Space::Memory, address, width);
        if (mapping == nullptr) return false;
        accessWrite(*mapping, Routine::PlainWrite, Space::Memory, address, width, value);
        return true;
    }
    bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) override;
    void undecodable(std::uintptr_t address, const std::string& instructionBytes) override;

    // --- memory.cpp
    PVOID getUncachedExtension(PVOID extension, PPORT_CONFIGURATION_INFORMATION config, ULONG bytes);
    SCSI_PHYSICAL_ADDRESS getPhysicalAddress(PVOID extension, PSCSI_REQUEST_BLOCK srb, PVOID address, PULONG length);
    PVOID getVirtualAddress(PVOID extension, SCSI_PHYSICAL_ADDRESS address);
    // The SRB extension of the adapter's pool that holds the address, or null.
    const std::uint8_t* srbExtensionBlock(const Adapter& adapter, const void* address) const;
    PVOID getLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun);
    bool refusesLogicalUnit(const Adapter& adapter, UCHAR pathId, UCHAR targetId, UCHAR lun) const;
    void* logicalUnit(Adapter& adapter, UCHAR pathId, UCHAR targetId, UCHAR lun, bool create);

    // --- requests.cpp
    std::size_t submit(std::size_t adapter, ClientRequest request, std::optional<std::size_t> whileOutstanding);
    void notification(SCSI_NOTIFICATION_TYPE type, PVOID extension, va_list arguments);
    void completeRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun, UCHAR status);
    bool startNextRequest(Adapter& adapter);
    void releaseWaiters(std::size_t id);
    // The request's data buffer in physical memory, holding the data to send (at issue).
    void giveBuffer(Request& request);
    void processCompletions();
    bool handleTimeouts();
    void timerTick();
    void armTimer();

    // --- run_loop.cpp
    void run(SimTime limit, bool exact);
    bool deliverInterrupt(Adapter& adapter);
    bool interruptPending(const Adapter& adapter) const;
    void collectEdges();
    void reportStranded(bool atLimit);

    // --- logs.cpp
    void debugPrint(ULONG level, PCCHAR format, va_list arguments);
    void logError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId, UCHAR lun, ULONG code,
                  ULONG uniqueId);
    void violate(std::string check, std::string message);
    void traceCall(const char* name, std::uint32_t value = 0, std::string text = {});
    void traceNotification(const char* name, const SCSI_REQUEST_BLOCK* srb, std::string text = {});

    [[gnu::always_inline]] void stall(ULONG microseconds)
    {
        count(Routine::StallExecution);
        machine_.stall(static_cast<SimTime>(microseconds) * kMicrosecond);
    }
    // Every port routine starts here, before it touches any state, so that the watchdog can
    // stop the calling callback at this point without skipping anything. The watched
    // callback's budget is looked at only when its countdown of calls runs out or its
    // deadline has come (watchdog.cpp); with no callback watched the deadline is kNever.
    [[gnu::always_inline]] void count(Routine routine)
    {
        ++routineCalls_[static_cast<std::size_t>(routine)];
        if (--callsBeforeLook_ == 0 || machine_.clock().now() >= watchDeadline_) lookAtWatch();
    }

    // --- guards.cpp
    // A zero-filled block of physical memory with guards; settings.guardBytes more on each
    // side than the slack of its own pages.
    std::uint8_t* allocateGuarded(std::uint32_t bytes, Placement placement, std::uint32_t offsetInPage,
                                  GuardOwner owner);
    // The block's guards end; its pages go back to physical memory.
    void dropGuards(const std::uint8_t* block);
    void freeGuarded(std::uint8_t* block);
    HeapBlock allocateHeapBlock(std::size_t bytes, GuardOwner owner);
    // The invariants checked after every callback: guards intact, no write into a completed
    // request.
    void checkMemory();
    // The same where the stand-in is about to drop a guard or end a watch: skipped when only
    // the stand-in has run since the last check, which then found all there is to find.
    void recheckMemory();
    // What changes whenever anything but the stand-in may have written memory: a clock event
    // (a board's DMA), a port routine called (the miniport is running: every callback that
    // ran before ended in a check), a call from the client.
    struct MemoryTurn {
        std::uint64_t eventsRun = 0;
        std::uint64_t routineCalls = 0;
        std::uint64_t clientCalls = 0;
        bool operator==(const MemoryTurn&) const = default;
    };
    MemoryTurn memoryTurn() const;
    // At completion: the data buffer's guards end, and the request's memory is watched for
    // writes (its buffer held back meanwhile) or, without the watch, the buffer goes back.
    void retireCompletion(const Request& request);
    void endWatchOfBuffer(Aftermath& watched);
    // The caller has checked memory (recheckMemory()) just before.
    void endWatchOfSrbExtension(const std::uint8_t* block);
    std::string ownerName(const GuardOwner& owner) const;

    // --- watchdog.cpp
    void armWatch(Watch& watch, Adapter* adapter, Callback callback);
    // Makes `watch` (or nothing) the watched callback: what is left of the current one's
    // countdown goes back to it, and the new one's deadline and countdown are loaded.
    void setWatch(Watch* watch);
    // The countdown ran out or the deadline came: stops the watched callback when its budget
    // is spent, else loads the next stretch of the countdown.
    void lookAtWatch();
    [[noreturn]] void stopWatchedCall(bool callsSpent);
    void takeOutOfService(Adapter& adapter);

    // Runs one miniport callback under the active-call record and the watchdog; false when
    // it was refused (a callback of the same adapter is already running) or stopped.
    template <typename Call>
    bool call(Adapter* adapter, Callback callback, Call&& body);

    // The adapter (or find-adapter candidate) that owns a device extension; records a
    // violation naming `routine` and returns nullptr for an unknown one.
    Adapter* adapterOf(PVOID extension, const char* routine);
    std::string adapterName(const Adapter& adapter) const;
    std::string requestName(const Request& request) const;
    Request* requestOf(const SCSI_REQUEST_BLOCK* srb);

    // Public-side views.
    const RoutineCounters& counters() const;

    Machine& machine_;
    PortSettings settings_;
    Watch* watch_ = nullptr;  // the watched callback that runs now
    // Its budget where count() reads it: the calls before the next look at watch_ (the rest of
    // its calls wait in watch_->callsLeft), and its deadline.
    static constexpr std::uint32_t kCallsPerLook = 1u << 16;
    std::uint32_t callsBeforeLook_ = kCallsPerLook;
    SimTime watchDeadline_ = kNever;
    std::vector<Guard> guards_;
    std::optional<MemoryTurn> memoryCheckedAt_;  // the turn of the last check of memory
    std::uint64_t clientCalls_ = 0;  // public calls that hand the run back or on
    std::unordered_map<const std::uint8_t*, std::uint8_t*> guardedAllocations_;  // block -> what allocate() gave
    std::deque<Aftermath> aftermath_;  // the most recent completions, newest last
    SimTime runEnd_ = kNever;  // where the running run() stops
    std::size_t deviceBaseCalls_ = 0;
    std::size_t physicalRunCalls_ = 0;  // ScsiPortGetPhysicalAddress calls with an SRB

    std::function<bool()> stopWhen_;
    bool stopped_ = false;

    std::vector<Miniport> miniports_;
    std::deque<std::unique_ptr<Adapter>> candidates_;  // every extension ever handed out
    std::vector<Adapter*> adapters_;  // found adapters, in order
    std::unordered_map<const void*, Adapter*> byExtension_;
    std::vector<FindAdapterCall> findCalls_;
    std::optional<std::size_t> currentFindCall_;
    std::string loadingName_;

    std::deque<Mapping> mappingTable_;
    std::vector<MappingRecord> mappingRecords_;
    // Per space, the mapping the last access went to (an empty one, which covers nothing,
    // until then); only live mappings are kept here.
    Mapping noMapping_;
    std::array<Mapping*, 2> lastMapping_{&noMapping_, &noMapping_};

    RequestTable requests_;
    std::vector<std::size_t> waiting_;  // submitWhileOutstanding requests not yet queued
    std::vector<std::size_t> completing_;  // notified in running callbacks, in order
    std::deque<Completion> completions_;  // a deque: a long run never copies it to grow it
    std::vector<std::size_t> completionOf_;  // by request id: its index in completions_
    std::size_t completionsMade_ = 0;  // kept or not
    PortDriver::CompletionObserver completionObserver_;
    std::size_t unfinished_ = 0;  // requests submitted and not completed
    std::vector<TimeoutRecord> timeouts_;
    bool timerArmed_ = false;
    bool timerDue_ = false;
    Clock::EventId timerEvent_ = 0;

    std::vector<ErrorLogEntry> errorLog_;
    std::vector<DebugLogEntry> debugLog_;
    PortDriver::DebugLogObserver debugLogObserver_;
    std::vector<ContractViolation> violations_;
    std::map<std::string, std::uint64_t> violationCounts_;  // per check, recorded or not
    std::array<std::uint64_t, static_cast<std::size_t>(Routine::Count)> routineCalls_{};
    mutable RoutineCounters counters_;

    std::uint8_t driverObject_ = 0;  // what DriverEntry is given as its two arguments
    std::uint8_t registryPath_ = 0;

private:
    Mapping* resolve(Routine routine, Space space, std::uintptr_t address, unsigned width);
    // The live mapping of the right space that holds the access, or null after recording the
    // violation and charging the floating cycle.
    [[gnu::always_inline]] Mapping* mappedFor(Routine routine, Space space, std::uintptr_t address, unsigned width)
    {
        Mapping* mapping = lastMapping_[static_cast<std::size_t>(space)];
        if (mapping->covers(address, width)) return mapping;
        return resolve(routine, space, address, width);
    }
    Mapping* findMapping(std::uintptr_t address, unsigned width);
    // The window that claims a physical address of the mapping: the one that claims all of
    // the mapping once it is known (the common case: no check per access), else the one kept
    // from the last access while the address stays inside it, else looked up again and kept.
    static const Window* claimingWindow(Mapping& mapping, AddressSpace& space, std::uint32_t physical)
    {
        if (mapping.wholeWindow != nullptr) [[likely]]
            return mapping.wholeWindow;
        const Window* window = mapping.window;
        if (window != nullptr && window->contains(physical)) return window;
        return lookUpWindow(mapping, space, physical);
    }
    // Out of line, so that the access keeps its registers for the common case.
    [[gnu::noinline]] static const Window* lookUpWindow(Mapping& mapping, AddressSpace& space, std::uint32_t physical)
    {
        const Window* window = space.find(physical);
        mapping.window = window;
        if (window != nullptr && window->contains(mapping.physicalBase) &&
            window->contains(mapping.physicalBase + mapping.length - 1)) {
            mapping.wholeWindow = window;
        }
        return window;
    }
    // An access through a live mapping of the right space (`spaceOf`, the mapping's own,
    // passed as the routine's constant): counted, traced when asked, and served by the window
    // that claims it (kept per mapping, looked up when the access leaves it) or by the
    // floating bus.
    [[gnu::always_inline]] std::uint32_t accessRead(Mapping& mapping, Routine routine, Space spaceOf,
                                                    std::uintptr_t address, unsigned width)
    {
        auto offset = static_cast<std::uint32_t>(address - mapping.virtualBase);
        mapping.count(offset);
        const std::uint32_t physical = mapping.physicalBase + offset;
        AddressSpace& space = machine_.space(spaceOf);
        std::uint32_t value;
        if (mapping.onEmptyBus) [[unlikely]] {
            value = space.floatingRead(width);
        } else {
            const Window* window = claimingWindow(mapping, space, physical);
            value = window != nullptr ? space.readClaimed(*window, physical, width) : space.read(physical, width);
        }
        if (machine_.trace().wants(TraceKind::RegisterRead))
            traceAccess(TraceKind::RegisterRead, routine, mapping, physical, width, value);
        return value;
    }
    [[gnu::always_inline]] void accessWrite(Mapping& mapping, Routine routine, Space spaceOf, std::uintptr_t address,
                                            unsigned width, std::uint32_t value)
    {
        auto offset = static_cast<std::uint32_t>(address - mapping.virtualBase);
        mapping.count(offset);
        const std::uint32_t physical = mapping.physicalBase + offset;
        AddressSpace& space = machine_.space(spaceOf);
        if (machine_.trace().wants(TraceKind::RegisterWrite))
            traceAccess(TraceKind::RegisterWrite, routine, mapping, physical, width, value);
        if (mapping.onEmptyBus) [[unlikely]] {
            space.floatingWrite(width);
            return;
        }
        const Window* window = claimingWindow(mapping, space, physical);
        if (window != nullptr) {
            space.writeClaimed(*window, physical, width, value);
        } else {
            space.write(physical, width, value);
        }
    }
    void traceAccess(TraceKind kind, Routine routine, const Mapping& mapping, std::uint32_t physical, unsigned width,
                     std::uint32_t value);
};

}  // namespace sim::port
