// The shipped image under the PE loader runs a scenario exactly as the host build does:
// the same completions, data, error log and debug text (addresses aside).
#include "v640x_fixture.h"

#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"

#include <cctype>

namespace v640x_test {
namespace {

struct Record {
    std::vector<std::tuple<UCHAR, UCHAR, std::vector<std::uint8_t>>> completions;
    std::vector<std::tuple<ULONG, ULONG, UCHAR, bool>> errors;
    std::vector<std::string> debug;
    std::size_t violations = 0;
    sim::SimTime end = 0;
};

// Debug text with every long hex number (an address) blanked: mappings and host memory lie
// elsewhere from one machine to the next.
std::string withoutAddresses(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end - at >= 6) {
            out += '#';
            at = end;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Two boards, three disks, and requests down most paths: data in and out through
// scattered buffers, the caching board's flush, a selection time-out, a host-status error,
// an abort and a bus reset.
Record scenario(V640xRig& rig, sim::port::DriverEntryFn entry)
{
    V640xConfig caching;
    caching.product = 0x31;
    caching.basePort = 0x334;
    caching.slot = 2;
    caching.cacheBlocks = 32;
    V640xAdapter& a = rig.addBoard(caching);
    V640xConfig plain;
    plain.basePort = 0x130;
    plain.slot = 5;
    plain.interruptLevel = 12;
    V640xAdapter& b = rig.addBoard(plain);
    rig.addDisk(a, 0);
    rig.addDisk(a, 1);
    rig.addDisk(b, 2);
    rig.load({}, entry);

    auto data = pattern(64 * kBlock, 1);
    rig.submit(write10(0, 0, 10, data), 0);
    auto scattered = read10(0, 0, 10, 64);
    scattered.bufferPlacement = sim::Placement::Scattered;
    scattered.bufferOffsetInPage = 0x345;
    rig.submit(scattered, 0);
    rig.submit(inquiry(1), 0);
    rig.submit(readCapacity(2), 1);
    auto flush = function(SRB_FUNCTION_FLUSH, 0);
    flush.cdb = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    rig.submit(flush, 0);
    rig.submit(testUnitReady(4), 1);  // nothing there: selection time-out
    b.faults().hostStatus.push_back({2, 0x14, 1});
    rig.submit(read10(2, 0, 0, 8), 1);
    auto longRead = rig.submit(read10(2, 0, 0, 64), 1);
    auto abort = function(SRB_FUNCTION_ABORT_COMMAND, 2);
    abort.abortTarget = longRead;
    rig.port->submitWhileOutstanding(1, abort, longRead);
    rig.port->run();
    rig.submit(function(SRB_FUNCTION_RESET_BUS), 0);
    rig.port->run();

    Record r;
    for (const auto& c : rig.port->completions()) r.completions.emplace_back(c.srbStatus, c.scsiStatus, c.data);
    for (const auto& e : rig.port->errorLog()) r.errors.emplace_back(e.uniqueId, e.errorCode, e.targetId, e.hasSrb);
    for (const auto& d : rig.port->debugLog())
        r.debug.push_back(std::to_string(d.level) + " " + withoutAddresses(d.text));
    r.violations = rig.port->violations().size();
    r.end = rig.machine.clock().now();
    EXPECT_EQ(rig.imageBytes(0, 0, 0, 10, 64), data);
    return r;
}

TEST(ShippedImage, BehavesAsTheHostBuild)
{
    V640xRig hostRig("_host");
    const Record host = scenario(hostRig, &VOK640X::DriverEntry);
    ASSERT_EQ(host.violations, 0u);
    ASSERT_GE(host.completions.size(), 10u);

    V640xRig imageRig("_image");
    sim::nt::LoadedImage image(VOK640X_IMAGE, sim::port::imageRoutines());
    const Record shipped = scenario(imageRig, image.entryPoint());
    EXPECT_EQ(shipped.violations, 0u);
    EXPECT_EQ(shipped.completions, host.completions);
    EXPECT_EQ(shipped.errors, host.errors);
    EXPECT_EQ(shipped.debug, host.debug);
    EXPECT_EQ(shipped.end, host.end);
    imageRig.port.reset();  // before the image goes
}

}  // namespace
}  // namespace v640x_test
