// A miniport harness that lets a test call any routine of the vok520x driver directly, with a
// real device extension, inside a real port-driver callback (HwStartIo), so that every
// register access and stall goes through the stand-in as it does for the driver itself. The
// harness is the shared window miniport over the driver's extension: its find-adapter maps
// one window at `address` (a register fake or a real board).
#pragma once

#include "vok520x/vok520x.h"

#include "sim/port/port_driver.h"
#include "tests/support/window_miniport.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace v520xtest {

using V520XDeviceExtensionRef = vok520x::V520XDeviceExtension&;

class Harness {
public:
    using Body = std::function<void(vok520x::V520XDeviceExtension&, PSCSI_REQUEST_BLOCK)>;

    Harness(sim::Machine& machine, std::uint32_t address = 0xC8000, sim::port::PortSettings settings = {});
    ~Harness();

    // What the harness does with the request once the body has run.
    enum class After : std::uint8_t {
        Complete,  // RequestComplete (SRB_STATUS_SUCCESS) and NextRequest
        Nothing,  // the body (the driver) completes it and sends NextRequest
        Hold,  // NextRequest only: the request stays with the miniport
    };

    // Runs `body` inside HwStartIo of one request (target 1, lun 0, `cdb`, `dataLength` bytes of
    // buffer), then runs the machine until everything is done.
    void run(const Body& body, bool bodyCompletes = false, std::vector<std::uint8_t> cdb = {0x00, 0, 0, 0, 0, 0},
             ULONG dataLength = 0);
    // Queues a request whose HwStartIo runs `body`; returns the request id. Nothing runs yet.
    std::size_t submit(const Body& body, After after, sim::port::ClientRequest request);

    sim::port::PortDriver& port() { return port_; }
    const sim::port::PortDriver& port() const { return port_; }
    vok520x::V520XDeviceExtension& extension();
    std::uint32_t address() const { return address_; }

    // Routed from the harness's HwStartIo: the next body in submission order.
    void startIo(V520XDeviceExtensionRef extension, PSCSI_REQUEST_BLOCK srb);

private:
    struct Pending {
        Body body;
        After after;
    };
    std::uint32_t address_;
    testsupport::WindowMiniport<vok520x::V520XDeviceExtension> miniport_;
    sim::port::PortDriver port_;
    std::deque<Pending> pending_;
};

}  // namespace v520xtest
