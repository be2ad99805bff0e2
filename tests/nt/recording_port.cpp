/*
 * Supplies the routine table that images are bound to in these tests and records the calls that
 * come through it. An image calls a table entry as a plain function, which appends to the
 * PortRecording that `current` points at. Constructing a RecordingPort sets that pointer and
 * destroying it clears it, so one must be alive whenever image code runs, though the table can be
 * bound without one.
 */
#include "recording_port.h"

#include <cstdarg>

namespace nt_test {

namespace {

// The table's routines are plain functions that an image calls; they find the recording
// through this pointer, set by the RecordingPort that is alive.
PortRecording* current = nullptr;

// Copies the whole structure so that the test can read it after the entry point has returned; the
// context is kept as a bare pointer. The returned status is the one given to the RecordingPort.
ULONG NTAPI recordInitialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID context)
{
    InitializeCall call;
    call.argument1 = argument1;
    call.argument2 = argument2;
    call.data = *data;
    call.context = context;
    current->initializeCalls.push_back(call);
    return current->initializeStatus;
}

// Keeps the format pointer and ignores the variable arguments, so a test can check where the text
// lies; the pointer is good only while the image stays loaded.
VOID NTCDECL recordDebugPrint(ULONG level, PCCHAR format, ...) { current->debugPrints.push_back({level, format}); }

// Indexed by the template argument of recordOther, so the order must agree with the indices in
// kTable; entry 7 is used by recordNotification.
constexpr const char* kOtherNames[] = {
    "ScsiPortGetDeviceBase",
    "ScsiPortFreeDeviceBase",
    "ScsiPortConvertUlongToPhysicalAddress",
    "ScsiPortGetUncachedExtension",
    "ScsiPortGetPhysicalAddress",
    "ScsiPortGetVirtualAddress",
    "ScsiPortGetLogicalUnit",
    "ScsiPortNotification",
    "ScsiPortCompleteRequest",
    "ScsiPortLogError",
    "ScsiPortStallExecution",
    "ScsiPortReadPortUchar",
    "ScsiPortWritePortUchar",
    "ScsiPortReadPortUlong",
    "ScsiPortWritePortUlong",
    "ScsiPortReadRegisterUchar",
    "ScsiPortWriteRegisterUchar",
    "ScsiPortMoveMemory",
};

// Index selects the recorded name. The unnamed arguments are there for their size: a stdcall
// callee pops its own arguments, so three ULONGs make the routine pop 12 bytes, and a wrong count
// would unbalance the image's stack.
template <unsigned Index, class... Arguments>
ULONG NTAPI recordOther(Arguments...)
{
    current->otherCalls.push_back(kOtherNames[Index]);
    return 0;
}

// Variadic, so the caller pops the arguments and the stdcall template cannot serve here.
VOID NTCDECL recordNotification(SCSI_NOTIFICATION_TYPE, PVOID, ...) { current->otherCalls.push_back(kOtherNames[7]); }

using U = ULONG;

// Argument bytes as the routines pop them (the physical address of ScsiPortGetDeviceBase
// and ScsiPortGetVirtualAddress is 8 bytes on the stack).
const sim::port::ImageRoutine kTable[] = {
    {"ScsiPortInitialize", reinterpret_cast<void*>(&recordInitialize), 16, false},
    {"ScsiDebugPrint", reinterpret_cast<void*>(&recordDebugPrint), 0, true},
    {"ScsiPortGetDeviceBase", reinterpret_cast<void*>(&recordOther<0, U, U, U, U, U, U, U>), 28, false},
    {"ScsiPortFreeDeviceBase", reinterpret_cast<void*>(&recordOther<1, U, U>), 8, false},
    {"ScsiPortConvertUlongToPhysicalAddress", reinterpret_cast<void*>(&recordOther<2, U>), 4, false},
    {"ScsiPortGetUncachedExtension", reinterpret_cast<void*>(&recordOther<3, U, U, U>), 12, false},
    {"ScsiPortGetPhysicalAddress", reinterpret_cast<void*>(&recordOther<4, U, U, U, U>), 16, false},
    {"ScsiPortGetVirtualAddress", reinterpret_cast<void*>(&recordOther<5, U, U, U>), 12, false},
    {"ScsiPortGetLogicalUnit", reinterpret_cast<void*>(&recordOther<6, U, U, U, U>), 16, false},
    {"ScsiPortNotification", reinterpret_cast<void*>(&recordNotification), 0, true},
    {"ScsiPortCompleteRequest", reinterpret_cast<void*>(&recordOther<8, U, U, U, U, U>), 20, false},
    {"ScsiPortLogError", reinterpret_cast<void*>(&recordOther<9, U, U, U, U, U, U, U>), 28, false},
    {"ScsiPortStallExecution", reinterpret_cast<void*>(&recordOther<10, U>), 4, false},
    {"ScsiPortReadPortUchar", reinterpret_cast<void*>(&recordOther<11, U>), 4, false},
    {"ScsiPortWritePortUchar", reinterpret_cast<void*>(&recordOther<12, U, U>), 8, false},
    {"ScsiPortReadPortUlong", reinterpret_cast<void*>(&recordOther<13, U>), 4, false},
    {"ScsiPortWritePortUlong", reinterpret_cast<void*>(&recordOther<14, U, U>), 8, false},
    {"ScsiPortReadRegisterUchar", reinterpret_cast<void*>(&recordOther<15, U>), 4, false},
    {"ScsiPortWriteRegisterUchar", reinterpret_cast<void*>(&recordOther<16, U, U>), 8, false},
    {"ScsiPortMoveMemory", reinterpret_cast<void*>(&recordOther<17, U, U, U>), 12, false},
};

}  // namespace

// A second instance would take over the pointer and either destructor would clear it, so keep one
// alive at a time.
RecordingPort::RecordingPort(ULONG initializeStatus)
{
    recording_.initializeStatus = initializeStatus;
    current = &recording_;
}

RecordingPort::~RecordingPort() { current = nullptr; }

std::span<const sim::port::ImageRoutine> RecordingPort::routines() { return kTable; }

}  // namespace nt_test
