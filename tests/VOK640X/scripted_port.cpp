#include "tests/VOK640X/scripted_port.h"

#include <cstring>
#include <stdexcept>

namespace v640x_test {
namespace {

// The one script in use: BuildCcb reaches the port routines through free functions.
ScriptedPort* activeScript = nullptr;

}  // namespace

ScriptedPort::ScriptedPort(std::vector<ULONG> runs) : runs_(std::move(runs))
{
    if (activeScript != nullptr) throw std::logic_error("one ScriptedPort at a time");
    activeScript = this;
}

ScriptedPort::~ScriptedPort() { activeScript = nullptr; }

ULONG ScriptedPort::nextRun()
{
    const ULONG run = calls_ < runs_.size() ? runs_[calls_] : 0;
    ++calls_;
    return run;
}

}  // namespace v640x_test

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortGetPhysicalAddress(PVOID, PSCSI_REQUEST_BLOCK Srb, PVOID VirtualAddress,
                                                       PULONG Length)
{
    SCSI_PHYSICAL_ADDRESS address{};
    address.u.LowPart = v640x_test::ScriptedPort::physicalOf(VirtualAddress);
    // The SRB extension is one contiguous run; the data buffer runs as scripted.
    *Length = Srb == nullptr ? 0x1000 : v640x_test::activeScript->nextRun();
    return address;
}

VOID NTAPI ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length)
{
    std::memmove(WriteBuffer, ReadBuffer, Length);
}

VOID NTCDECL ScsiDebugPrint(ULONG, PCCHAR, ...) {}
