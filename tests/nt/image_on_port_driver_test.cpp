// Images bound to the port-driver stand-in's own routine table. The ABI probe shows that an
// 8-byte physical address reaches platform code whole in EDX:EAX; each shipped image, loaded
// on a machine with no boards, searches for its adapter exactly as its host build does.
#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"
#include "sim/port/port_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace vok520x {
// Each driver's entry point is declared in a namespace of its own, so three functions with the
// same name and signature can be linked into one test program.
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}
namespace VOK640X {
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}
namespace vok7160 {
ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
}

namespace {

static_assert(std::is_same_v<sim::nt::DriverEntryFn, sim::port::DriverEntryFn>,
              "a loaded image's entry point goes straight to PortDriver::loadDriver");

TEST(ImageOnPortDriver, PhysicalAddressReachesImageCodeWholeInEdxEax)
{
    sim::Machine machine;
    sim::port::PortDriver port(machine);
    sim::nt::LoadedImage probe(VOK_ABI_PROBE, sim::port::imageRoutines());

    EXPECT_EQ(port.loadDriver(probe.entryPoint(), "abi_probe"), static_cast<ULONG>(STATUS_SUCCESS));

    // An assertion rather than an expectation, because the next line indexes the first entry and
    // must not run on an empty log.
    ASSERT_EQ(port.debugLog().size(), 1u);
    // The 32-bit argument widens with a zero high half. Had EDX kept the probe's pattern, the text
    // would start with "converted 5a5a5a5a".
    EXPECT_EQ(port.debugLog()[0].text, "converted 00000000:89abcdef\n");
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(port.violations().empty()) << port.violations().front().message;
}

// Debug text with every number that is an address inside a device mapping written as that
// mapping and offset: mapped addresses differ from one stand-in to the next.
std::string withMappingsNamed(const std::string& text, const std::vector<sim::port::MappingRecord>& mappings)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // Takes the longest run of hex digits from here, letters inside words included. The 0 of a
        // "0x" prefix is a run of its own, ended by the x, so the prefix is copied unchanged.
        std::size_t end = at;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Runs under six digits are copied as they are. An empty run still copies one character
        // and moves on by one, which keeps the loop advancing.
        if (end - at < 6) {
            out.append(text, at, std::max<std::size_t>(end - at, 1));
            at = std::max(end, at + 1);
            continue;
        }
        const std::string digits = text.substr(at, end - at);
        const unsigned long long value = std::stoull(digits, nullptr, 16);
        std::string replacement = digits;
        for (std::size_t index = 0; index < mappings.size(); ++index) {
            const auto& mapping = mappings[index];
            // Testing the lower bound first keeps the subtraction from wrapping, and the end is
            // exclusive. With mapping 0 at 0xf8001000, 0x1000 long, "0xf8001234" becomes
            // "0x<mapping 0+0x234>". The loop doesn't stop at a match, so the last of several
            // overlapping mappings names the address.
            if (value >= mapping.virtualBase && value - mapping.virtualBase < mapping.length) {
                std::ostringstream name;
                name << "<mapping " << index << "+0x" << std::hex << (value - mapping.virtualBase) << ">";
                replacement = name.str();
            }
        }
        out += replacement;
        at = end;
    }
    return out;
}

// Everything the stand-in saw of one driver's search on a machine with no boards, as text,
// so that a difference between the two builds shows line by line.
std::vector<std::string> searchTranscript(sim::port::DriverEntryFn entry, const char* name)
{
    // A new machine and port driver for each call, so neither build's run starts from counts, logs
    // or clock time left by the other.
    sim::Machine machine;
    sim::port::PortDriver port(machine);
    std::vector<std::string> lines;
    std::ostringstream status;
    // The driver runs here; everything below only reads what the port driver and the machine
    // recorded, so this has to come first.
    status << "status 0x" << std::hex << port.loadDriver(entry, name);
    lines.push_back(status.str());
    for (const auto& call : port.findAdapterCalls()) {
        std::ostringstream line;
        line << "find call " << call.callIndex << " bus " << call.systemIoBusNumber << " result " << call.result
             << " again " << int(call.again) << " mappings " << call.mappingsMade << " leaked " << call.leakedMappings;
        lines.push_back(line.str());
    }
    for (const auto& mapping : port.mappings()) {
        // A new stream for each line, since std::hex stays set on a stream once used.
        std::ostringstream line;
        line << "mapping " << sim::spaceName(mapping.space) << " 0x" << std::hex << mapping.physicalBase << "+0x"
             << mapping.length << (mapping.alive ? " alive" : " released");
        lines.push_back(line.str());
    }
    // Times are part of the line, so the two builds must agree on when they print as well as on
    // what.
    for (const auto& entry : port.debugLog())
        lines.push_back("debug " + std::to_string(entry.level) + " at " + std::to_string(entry.time) + ": " +
                        withMappingsNamed(entry.text, port.mappings()));
    for (const auto& [routine, calls] : port.counters().calls)
        lines.push_back("calls " + routine + " " + std::to_string(calls));
    for (const auto& [where, accesses] : port.counters().registerAccesses)
        lines.push_back("accesses " + where + " " + std::to_string(accesses));
    for (const auto& violation : port.violations())
        lines.push_back("violation " + violation.check + ": " + violation.message);
    lines.push_back("adapters " + std::to_string(port.adapterCount()) + ", ends at " +
                    std::to_string(machine.clock().now()));
    return lines;
}

struct Driver {
    const char* image;
    sim::port::DriverEntryFn hostEntry;
};

class ImageAgainstHostBuild : public ::testing::TestWithParam<Driver> {};

TEST_P(ImageAgainstHostBuild, SearchesAnEmptyMachineAlike)
{
    sim::nt::LoadedImage image(std::filesystem::path(VOK_IMAGE_DIR) / GetParam().image, sim::port::imageRoutines());

    const std::vector<std::string> fromImage = searchTranscript(image.entryPoint(), GetParam().image);
    // The host build gets the image's name too, so the name can't cause a difference.
    const std::vector<std::string> fromHost = searchTranscript(GetParam().hostEntry, GetParam().image);

    EXPECT_EQ(fromImage, fromHost);
    // The status and adapter lines are always there, so a third line means the search itself left
    // a record.
    EXPECT_GE(fromImage.size(), 3u) << "the search left no trace";
    // Equal transcripts could share the same violation, so each line is also checked. Searching
    // backwards from position 0 matches only at the start of the line.
    for (const std::string& line : fromImage) EXPECT_EQ(line.rfind("violation", 0), std::string::npos) << line;
}

// GoogleTest doesn't accept a dot in a test name; the first seven characters leave out the
// extension, so "vok520x.sys" gives "vok520x".
INSTANTIATE_TEST_SUITE_P(AllDrivers, ImageAgainstHostBuild,
                         ::testing::Values(Driver{"vok520x.sys", &vok520x::DriverEntry},
                                           Driver{"VOK640X.sys", &VOK640X::DriverEntry},
                                           Driver{"vok7160.sys", &vok7160::DriverEntry}),
                         [](const auto& info) { return std::string(info.param.image).substr(0, 7); });

}  // namespace
