// The miniport harness.
#include "harness.h"

#include <stdexcept>

namespace v520xtest {

Harness::Harness(sim::Machine& machine, std::uint32_t address, sim::port::PortSettings settings)
    : address_(address),
      miniport_(
          {.windowAddress = address,
           .windowLength = 0x4000,
           .luExtensionSize = sizeof(vok520x::V520XLuExtension),
           .mapBuffers = TRUE},
          [](vok520x::V520XDeviceExtension& extension, PUCHAR window) {
              extension.RegisterBase = window;
              extension.InitiatorIdBit = 0x80;
              extension.BoardType = 1;
          },
          [this](vok520x::V520XDeviceExtension& extension, PSCSI_REQUEST_BLOCK srb) { startIo(extension, srb); }),
      port_(machine, std::move(settings))
{
    miniport_.load(port_, "harness");
    if (port_.adapterCount() != 1) throw std::runtime_error("the harness found no window");
}

Harness::~Harness() = default;

vok520x::V520XDeviceExtension& Harness::extension() { return miniport_.extension(port_); }

void Harness::run(const Body& body, bool bodyCompletes, std::vector<std::uint8_t> cdb, ULONG dataLength)
{
    sim::port::ClientRequest request;
    request.targetId = 1;
    request.cdb = std::move(cdb);
    request.dataLength = dataLength;
    submit(body, bodyCompletes ? After::Nothing : After::Complete, std::move(request));
    port_.run();
}

std::size_t Harness::submit(const Body& body, After after, sim::port::ClientRequest request)
{
    // Queued before the port driver gets the request, so the body is there whenever HwStartIo
    // comes. Bodies are matched by order alone; a request submitted straight to the port would
    // take another's body.
    pending_.push_back(Pending{body, after});
    return port_.submit(0, std::move(request));
}

void Harness::startIo(V520XDeviceExtensionRef extension, PSCSI_REQUEST_BLOCK srb)
{
    if (pending_.empty()) throw std::logic_error("the harness was given a request it has no body for");
    // Taken off the queue before it runs, so the queue stays in step even if the body throws or
    // submits more.
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    next.body(extension, srb);
    if (next.after == After::Complete) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, &extension, srb);
    }
    // Sent after any completion. Hold reaches this line without one and keeps the SRB.
    if (next.after != After::Nothing) ScsiPortNotification(NextRequest, &extension);
}

}  // namespace v520xtest
