// The SCSI side of a bus-master adapter's firmware, shared by both mailbox adapters: it runs
// one command per logical unit at a time on the adapter's own SCSI bus (the devices at the
// transaction level), several logical units at once, and moves the data between the unit
// and host memory through a scatter/gather list by bus-master access. Each adapter model
// keeps its own mailbox protocol, CCB format and status reporting; this engine only knows
// targets, CDBs, scatter/gather lists, host statuses and time.
#pragma once

#include "sim/machine/machine.h"
#include "sim/scsi/devices/logical_unit.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::boards {

struct SgEntry {
    std::uint32_t length = 0;
    std::uint32_t address = 0;
};

// Adapter host statuses, as both adapter families report them in a CCB.
namespace host_status {
constexpr std::uint8_t Ok = 0x00;
constexpr std::uint8_t SelectionTimeout = 0x11;
constexpr std::uint8_t DataOverrunUnderrun = 0x12;
constexpr std::uint8_t UnexpectedBusFree = 0x13;
constexpr std::uint8_t PhaseSequenceFailure = 0x14;
constexpr std::uint8_t InvalidOperationCode = 0x16;
constexpr std::uint8_t InvalidCcbParameter = 0x1A;
}  // namespace host_status

enum class TransferDirection : std::uint8_t { None, In, Out, Unspecified };

struct CommandRequest {
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::vector<std::uint8_t> cdb;
    TransferDirection direction = TransferDirection::Unspecified;
    std::vector<SgEntry> sdl;  // empty: the host gave no buffer
};

struct CommandOutcome {
    std::uint8_t hostStatus = host_status::Ok;
    std::uint8_t targetStatus = 0;
    std::uint32_t bytesMoved = 0;
    // Bytes of the host buffer the target did not fill or take (underrun), or bytes the
    // target wanted beyond the buffer (overrun); hostStatus is DataOverrunUnderrun then.
    std::uint32_t residual = 0;
    bool overrun = false;
};

class ScsiCommandEngine {
public:
    using Tag = std::uint64_t;
    using Completion = std::function<void(Tag, const CommandOutcome&)>;

    ScsiCommandEngine(Machine& machine, std::string name, std::uint8_t adapterId);

    void attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit);

    // Start a command; `done` runs at the virtual time the command completes (status
    // phase over). Returns the tag that names the command for abort().
    Tag start(CommandRequest request, Completion done);

    // Cancel a command still in flight: true when it was (its completion never runs).
    bool abort(Tag tag);
    bool inFlight(Tag tag) const;

    // A SCSI bus reset: every command in flight ends without completion, and every unit
    // is told of the reset (unit attention).
    void busReset();

    // Fault: the next `count` commands to this target end with this host status.
    void injectHostStatus(std::uint8_t target, std::uint8_t hostStatus, unsigned count);

    std::uint8_t adapterId() const { return adapterId_; }

private:
    struct Running;
    void finish(Tag tag);

    Machine& machine_;
    std::string name_;
    std::uint8_t adapterId_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, scsi::LogicalUnit*> units_;
    std::map<std::uint8_t, std::pair<std::uint8_t, unsigned>> injected_;
    struct InFlight {
        Clock::EventId event;
        Completion done;
        CommandOutcome outcome;
        std::pair<std::uint8_t, std::uint8_t> unit;
    };
    std::map<Tag, InFlight> inFlight_;
    Tag nextTag_ = 1;
    SimTime busFreeAt_ = 0;
};

}  // namespace sim::boards
