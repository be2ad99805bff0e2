// What NT's class drivers do with the port driver, reduced to what the default workload
// needs: send one request and wait for it, retry a unit attention or a busy target a few
// times (after fetching the sense, as a class driver would), and keep the tallies that the
// final table shows.
#pragma once

#include "sim/port/port_driver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace voksim {

struct Tally {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;
    sim::SimTime simulatedTime = 0;
};

struct CommandResult {
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    std::vector<std::uint8_t> data;
    ULONG dataTransferLength = 0;
    bool ok() const { return srbStatus == SRB_STATUS_SUCCESS; }
};

// The workload ends early: the user interrupted it (at a request boundary), or the port
// driver stopped the machine (a host I/O error).
struct WorkloadStopped {};

class ClassDriver {
public:
    // `interrupted` is asked before each request is sent; once it answers true, or once the
    // port driver has stopped, every call throws WorkloadStopped.
    ClassDriver(sim::port::PortDriver& port, std::size_t adapter, Tally& tally, std::function<bool()> interrupted)
        : port_(port), adapter_(adapter), tally_(tally), interrupted_(std::move(interrupted))
    {}

    // One command, retried up to three times on CHECK CONDITION with UNIT ATTENTION sense or on
    // a busy target. `dataOut` empty and `dataInLength` 0: no data phase.
    CommandResult execute(UCHAR target, UCHAR lun, std::vector<std::uint8_t> cdb, ULONG dataInLength,
                          const std::vector<std::uint8_t>& dataOut = {});
    // As execute(), for a command that may fail without being an error: a scan for devices
    // finds most ids empty (selection time-out).
    CommandResult probe(UCHAR target, UCHAR lun, std::vector<std::uint8_t> cdb, ULONG dataInLength);

private:
    CommandResult attempt(UCHAR target, UCHAR lun, const std::vector<std::uint8_t>& cdb, ULONG dataInLength,
                          const std::vector<std::uint8_t>& dataOut);
    CommandResult once(UCHAR target, UCHAR lun, const std::vector<std::uint8_t>& cdb, ULONG dataInLength,
                       const std::vector<std::uint8_t>& dataOut);

    sim::port::PortDriver& port_;
    std::size_t adapter_;
    Tally& tally_;
    std::function<bool()> interrupted_;
};

}  // namespace voksim
