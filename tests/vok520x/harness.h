// A miniport harness that lets a test call any routine of the vok520x driver directly, with a
// real device extension, inside a real port-driver callback (HwStartIo), so that every
// register access and stall goes through the stand-in as it does for the driver itself. The
// harness's find-adapter maps one window at `address` (a register fake or a real board).
#pragma once

#include "vok520x/vok520x.h"

#include "sim/port/port_driver.h"

#include <cstdint>
#include <functional>

namespace v520xtest {

class Harness {
public:
    using Body = std::function<void(vok520x::V520XDeviceExtension&, PSCSI_REQUEST_BLOCK)>;

    Harness(sim::Machine& machine, std::uint32_t address = 0xC8000);
    ~Harness();

    // Runs `body` inside HwStartIo of one request (target 1, lun 0, `cdb`, `dataLength` bytes of
    // buffer). Unless `bodyCompletes`, the harness completes the request after the body.
    void run(const Body& body, bool bodyCompletes = false, std::vector<std::uint8_t> cdb = {0x00, 0, 0, 0, 0, 0},
             ULONG dataLength = 0);

    sim::port::PortDriver& port() { return port_; }
    const sim::port::PortDriver& port() const { return port_; }
    vok520x::V520XDeviceExtension& extension();
    std::uint32_t address() const { return address_; }

    // Routed from the harness's callbacks.
    Body& body() { return body_; }
    bool bodyCompletes() const { return bodyCompletes_; }

private:
    std::uint32_t address_;
    sim::port::PortDriver port_;
    Body body_;
    bool bodyCompletes_ = false;
};

}  // namespace v520xtest
