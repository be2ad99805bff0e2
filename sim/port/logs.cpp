// What the stand-in records: the debug log (ScsiDebugPrint), the error log
// (ScsiPortLogError), contract violations, trace events; and the names it uses for them.
#include "sim/port/active_call.h"

#include <cstdio>

namespace sim::port {

namespace {

// A check that keeps failing (an access through a released mapping in a poll loop) is
// recorded this many times; later failures of it are counted only.
constexpr std::uint64_t kViolationsPerCheck = 32;

}  // namespace

// The switch has no default, so a compiler with switch warnings on can point out a callback added
// without a name. A value outside the enumeration falls out of it and yields "?".
const char* callbackName(Callback callback)
{
    switch (callback) {
    case Callback::None: return "no callback";
    case Callback::DriverEntry: return "DriverEntry";
    case Callback::HwFindAdapter: return "HwFindAdapter";
    case Callback::HwInitialize: return "HwInitialize";
    case Callback::HwStartIo: return "HwStartIo";
    case Callback::HwInterrupt: return "HwInterrupt";
    case Callback::HwResetBus: return "HwResetBus";
    case Callback::HwAdapterState: return "HwAdapterState";
    }
    return "?";
}

// counters() in mappings.cpp casts each index of routineCalls_ back to a Routine and assigns the
// call count under the name given here, so two routines with the same name would overwrite each
// other's count. The parenthesised names mark trapped plain accesses, which go through no port
// routine.
const char* routineName(Routine routine)
{
    switch (routine) {
    case Routine::Initialize: return "ScsiPortInitialize";
    case Routine::GetDeviceBase: return "ScsiPortGetDeviceBase";
    case Routine::FreeDeviceBase: return "ScsiPortFreeDeviceBase";
    case Routine::ConvertUlongToPhysicalAddress: return "ScsiPortConvertUlongToPhysicalAddress";
    case Routine::GetUncachedExtension: return "ScsiPortGetUncachedExtension";
    case Routine::GetPhysicalAddress: return "ScsiPortGetPhysicalAddress";
    case Routine::GetVirtualAddress: return "ScsiPortGetVirtualAddress";
    case Routine::GetLogicalUnit: return "ScsiPortGetLogicalUnit";
    case Routine::Notification: return "ScsiPortNotification";
    case Routine::CompleteRequest: return "ScsiPortCompleteRequest";
    case Routine::LogError: return "ScsiPortLogError";
    case Routine::DebugPrint: return "ScsiDebugPrint";
    case Routine::StallExecution: return "ScsiPortStallExecution";
    case Routine::ReadPortUchar: return "ScsiPortReadPortUchar";
    case Routine::WritePortUchar: return "ScsiPortWritePortUchar";
    case Routine::ReadPortUlong: return "ScsiPortReadPortUlong";
    case Routine::WritePortUlong: return "ScsiPortWritePortUlong";
    case Routine::ReadRegisterUchar: return "ScsiPortReadRegisterUchar";
    case Routine::WriteRegisterUchar: return "ScsiPortWriteRegisterUchar";
    case Routine::MoveMemory: return "ScsiPortMoveMemory";
    case Routine::PlainRead: return "(plain read)";
    case Routine::PlainWrite: return "(plain write)";
    case Routine::Count: break;
    }
    return "?";
}

// The optional index is tested for presence, not for its value, so index 0 still gives "adapter 0
// (...)". An adapter without an index is told apart by its find-adapter call instead.
std::string PortDriverImpl::adapterName(const Adapter& adapter) const
{
    std::string miniport = adapter.miniport < miniports_.size() ? miniports_[adapter.miniport].name : "?";
    if (adapter.index) return "adapter " + std::to_string(*adapter.index) + " (" + miniport + ")";
    return "the extension of find-adapter call " + std::to_string(adapter.findCall) + " (" + miniport + ")";
}

std::string PortDriverImpl::requestName(const Request& request) const
{
    return "request " + std::to_string(request.id) + " (function 0x" +
           [](unsigned f) {
               char text[8];
               std::snprintf(text, sizeof text, "%02X", f);
               return std::string(text);
           }(request.function) +
           ", target " + std::to_string(request.srb.TargetId) + ", lun " + std::to_string(request.srb.Lun) + ")";
}

// Turns the extension a miniport passed into its adapter, trying the adapter of the running
// callback before the lookup in byExtension_. An address that matches neither is recorded as a
// violation under the calling routine's name and gives null, which every caller has to handle.
Adapter* PortDriverImpl::adapterOf(PVOID extension, const char* routine)
{
    ActiveCall* active = activeCall();
    // The running callback's adapter is taken only if its extension is the very address passed;
    // otherwise a call naming another adapter's extension would be credited to the wrong one.
    if (active != nullptr && active->adapter != nullptr && active->adapter->extensionBase() == extension)
        return active->adapter;
    auto found = byExtension_.find(extension);
    if (found != byExtension_.end()) return found->second;
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(extension)));
    violate("extension-unknown",
            std::string(routine) + " was given " + text + ", which is no device extension this port driver handed out");
    return nullptr;
}

Request* PortDriverImpl::requestOf(const SCSI_REQUEST_BLOCK* srb) { return requests_.ofSrb(srb); }

void PortDriverImpl::debugPrint(ULONG level, PCCHAR format, va_list arguments)
{
    // Counted before any filtering, so prints that are neither recorded nor traced still show up
    // in the call counts.
    count(Routine::DebugPrint);
    // Recording and tracing are decided separately: with debugPrintLevel 1, a level 3 message is
    // not recorded but still reaches an enabled trace.
    bool record = level <= settings_.debugPrintLevel;
    bool trace = machine_.trace().enabled();
    if ((!record && !trace) || format == nullptr) return;
    char small[512];
    // Formatting may take two passes, and a va_list is indeterminate once vsnprintf has used it,
    // so each pass consumes its own copy and the caller's list stays fit for its va_end.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    // A negative result means that formatting failed; the raw format string is kept so that the
    // message is not lost.
    if (length < 0) {
        text = format;
    } else if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        // The returned length leaves out the terminating NUL. A message of 511 characters fits the
        // 512-byte buffer; one of 512 comes here, is formatted into 513 bytes, and then loses the
        // NUL in the second resize.
        text.resize(static_cast<std::size_t>(length) + 1);
        va_copy(copy, arguments);
        std::vsnprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        text.resize(static_cast<std::size_t>(length));
    }
    SimTime now = machine_.clock().now();
    if (trace) {
        TraceEvent event;
        event.time = now;
        event.kind = TraceKind::DebugPrint;
        event.source = "port";
        event.name = "ScsiDebugPrint";
        event.value = level;
        event.text = text;
        machine_.trace().emit(event);
    }
    if (!record) return;
    DebugLogEntry entry{level, std::move(text), now};
    // The observer runs before the entry is moved into the log, since afterwards its text would be
    // gone. It is called even when keepDebugLog is off.
    if (debugLogObserver_) debugLogObserver_(entry);
    if (settings_.keepDebugLog) debugLog_.push_back(std::move(entry));
}

void PortDriverImpl::logError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId, UCHAR lun,
                              ULONG code, ULONG uniqueId)
{
    count(Routine::LogError);
    // An unknown extension is recorded as a violation, yet the error log entry is still made, with
    // adapter 0.
    Adapter* adapter = adapterOf(extension, "ScsiPortLogError");
    ErrorLogEntry entry;
    // An entry made during a find-adapter call names the adapter that call would make.
    entry.adapter = adapter == nullptr ? 0 : adapter->index.value_or(adapters_.size());
    entry.hasSrb = srb != nullptr;
    // An SRB that matches no request leaves requestId at its default while hasSrb stays true, so
    // the two fields have to be read together.
    if (const Request* request = requestOf(srb); request != nullptr) entry.requestId = request->id;
    entry.pathId = pathId;
    entry.targetId = targetId;
    entry.lun = lun;
    entry.errorCode = code;
    entry.uniqueId = uniqueId;
    entry.time = machine_.clock().now();
    if (machine_.trace().enabled()) {
        TraceEvent event;
        event.time = entry.time;
        event.kind = TraceKind::ErrorLog;
        event.source = "port";
        event.name = "ScsiPortLogError";
        // Error log events carry the unique id in the address field and the error code in the
        // value field.
        event.address = uniqueId;
        event.value = code;
        event.text = "path " + std::to_string(pathId) + " target " + std::to_string(targetId) + " lun " +
                     std::to_string(lun) + (entry.hasSrb ? " with SRB" : "");
        machine_.trace().emit(event);
    }
    errorLog_.push_back(entry);
}

// The limit applies per check name, so a name must stay constant, with addresses and other varying
// details kept in the message.
void PortDriverImpl::violate(std::string check, std::string message)
{
    // The count starts at 0 and is raised first: the 32nd failure is still recorded, while the
    // 33rd is only counted and leaves no trace event either.
    if (++violationCounts_[check] > kViolationsPerCheck) return;
    SimTime now = machine_.clock().now();
    if (machine_.trace().enabled()) {
        TraceEvent event;
        event.time = now;
        event.kind = TraceKind::Note;
        event.source = "port";
        event.name = "violation:" + check;
        event.text = message;
        machine_.trace().emit(event);
    }
    violations_.push_back({std::move(check), std::move(message), now});
}

void PortDriverImpl::guestError(const TraceEvent& event)
{
    // Expected guest errors are dropped before violate(), so they are not even counted. The others
    // share one check name, and with it one limit, whatever their source.
    if (settings_.expectGuestErrors) return;
    violate("guest-error", event.source + ": " + event.text);
}

// Emits without asking whether tracing is enabled; the callers in mappings.cpp test that first,
// which also spares them building the text.
void PortDriverImpl::traceCall(const char* name, std::uint32_t value, std::string text)
{
    TraceEvent event;
    event.time = machine_.clock().now();
    event.kind = TraceKind::Call;
    event.source = "port";
    event.name = name;
    event.value = value;
    event.text = std::move(text);
    machine_.trace().emit(event);
}

void PortDriverImpl::traceNotification(const char* name, const SCSI_REQUEST_BLOCK* srb, std::string text)
{
    TraceEvent event;
    event.time = machine_.clock().now();
    event.kind = TraceKind::Notification;
    event.source = "port";
    event.name = name;
    if (srb != nullptr) {
        // The event's address field holds the request id, and is left at its default when the SRB
        // belongs to no known request. The status is read from the SRB itself, so a non-null
        // pointer must still be valid here.
        if (const Request* request = requests_.ofSrb(srb)) event.address = request->id;
        event.value = srb->SrbStatus;
    }
    event.text = std::move(text);
    machine_.trace().emit(event);
}

}  // namespace sim::port
