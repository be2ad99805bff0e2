// The routines a loaded image binds to: one per export of the export list, with its
// argument bytes, and physical addresses returned in EDX:EAX.
#include "port_fixture.h"
#include "sim/port/image_routines.h"

#include <fstream>
#include <map>
#include <sstream>

namespace porttest {
namespace {

// Checks the table of callable port routines against the export list named by VOK_SCSIPORT_DEF,
// then calls several entries through raw function pointers as a loaded image would. exportList()
// turns the list into names and argument bytes, and routine() looks up one table entry for the two
// fixture tests. Those tests call from inside miniport hooks, so the hooks must be set before
// load() or run() triggers them.
std::map<std::string, unsigned> exportList()
{
    std::ifstream def(VOK_SCSIPORT_DEF);
    std::map<std::string, unsigned> exports;
    std::string line;
    bool inExports = false;
    while (std::getline(def, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (line.rfind("EXPORTS", 0) == 0) {
            inExports = true;
            continue;
        }
        if (!inExports) continue;
        std::istringstream words(line);
        std::string name;
        words >> name;
        // A decorated name such as "Name@8" splits into "Name" and 8. Without an '@', find()
        // returns npos, so substr() keeps the whole name and the count is 0.
        auto at = name.find('@');
        exports[name.substr(0, at)] =
            at == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(name.substr(at + 1)));
    }
    return exports;
}

TEST(ImageRoutines, OneRoutinePerExportWithItsArgumentBytes)
{
    std::map<std::string, unsigned> exports = exportList();
    // An unreadable list gives an empty map and no error, so the size is asserted first. Adding or
    // removing an export means changing this number.
    ASSERT_EQ(exports.size(), 20u);
    std::map<std::string, unsigned> routines;
    for (const sim::port::ImageRoutine& r : sim::port::imageRoutines()) {
        EXPECT_NE(r.address, nullptr) << r.name;
        // A variadic routine is cdecl, where the caller pops the arguments, so it has no fixed
        // byte count; here 0 stands for that.
        EXPECT_EQ(r.variadic, r.argumentBytes == 0) << r.name;
        routines[std::string(r.name)] = r.argumentBytes;
    }
    EXPECT_EQ(routines, exports);
}

const sim::port::ImageRoutine& routine(std::string_view name)
{
    for (const auto& r : sim::port::imageRoutines()) {
        if (r.name == name) return r;
    }
    // Throwing keeps a misspelt name from becoming a call through a null pointer.
    throw std::out_of_range(std::string(name));
}

// The pointer types return unsigned long long because 32-bit x86 code returns that in EDX:EAX,
// which is where the image expects the address.
TEST_F(PortFixture, PhysicalAddressesComeBackInEdxEax)
{
    using Convert = unsigned long long(__attribute__((stdcall))*)(ULONG);
    using Physical = unsigned long long(__attribute__((stdcall))*)(PVOID, PSCSI_REQUEST_BLOCK, PVOID, PULONG);
    unsigned long long converted = 0;
    unsigned long long physical = 0;
    SCSI_PHYSICAL_ADDRESS expected{};
    ULONG length = 0;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION config) {
        converted = reinterpret_cast<Convert>(routine("ScsiPortConvertUlongToPhysicalAddress").address)(0xC8000);
        PVOID uncached = ScsiPortGetUncachedExtension(&e, config, 64);
        physical =
            reinterpret_cast<Physical>(routine("ScsiPortGetPhysicalAddress").address)(&e, nullptr, uncached, &length);
        expected = ScsiPortGetPhysicalAddress(&e, nullptr, uncached, nullptr);
    };
    load();
    EXPECT_EQ(converted, 0xC8000u);
    // If both calls had failed with address zero, the comparison below would pass without proving
    // anything.
    EXPECT_NE(expected.QuadPart, 0);
    EXPECT_EQ(physical, static_cast<unsigned long long>(expected.QuadPart));
    EXPECT_EQ(length, 64u);
}

TEST_F(PortFixture, TheVariadicImageRoutinesForwardTheirArguments)
{
    using Print = void(__attribute__((cdecl))*)(ULONG, PCCHAR, ...);
    using Notify = void(__attribute__((cdecl))*)(SCSI_NOTIFICATION_TYPE, PVOID, ...);
    miniport.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        reinterpret_cast<Print>(routine("ScsiDebugPrint").address)(0, "image %s %x\n", "print", 0x1F);
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        reinterpret_cast<Notify>(routine("ScsiPortNotification").address)(RequestComplete, &e, srb);
        reinterpret_cast<Notify>(routine("ScsiPortNotification").address)(NextRequest, &e);
    };
    load();
    std::size_t first = port->submit(0, request(kOpImmediate));
    std::size_t second = port->submit(0, request(kOpImmediate));
    port->run();
    EXPECT_TRUE(port->completed(first));
    EXPECT_TRUE(port->completed(second));  // NextRequest reached the stand-in
    ASSERT_FALSE(port->debugLog().empty());
    // 0x1F prints as 1f only if both variadic arguments arrived in order.
    EXPECT_EQ(port->debugLog()[0].text, "image print 1f\n");
    EXPECT_TRUE(port->violations().empty());
}

}  // namespace
}  // namespace porttest
