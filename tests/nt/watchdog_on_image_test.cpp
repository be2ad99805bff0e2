// The watchdog on a shipped image: the image's own frames lie between the stand-in's call
// and the port routine where the budget runs out, so the stop must get past code no C++
// unwinder knows. Every budget stops the image at another of its calls, port routine or
// trapped plain access alike, and each time the stand-in ends the run cleanly.
#include "sim/boards/v520x/v520x_board.h"
#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

struct Stop {
    bool inFirstSearch = false;  // the first find-adapter call was stopped
    std::map<std::string, std::uint64_t> calls;  // port-routine calls per routine
};

// Loads the image with a budget of `budget` port-routine calls per callback.
Stop stopAfter(std::uint64_t budget)
{
    sim::Machine machine;
    sim::scsi::ScsiBus bus(machine.clock(), machine.trace(), "bus0");
    sim::boards::V520xBoardConfig config;
    config.bus = &bus;
    sim::boards::V520xBoard board(machine, config);
    sim::port::PortSettings settings;
    settings.watchdogAccesses = budget;
    sim::port::PortDriver port(machine, settings);
    sim::nt::LoadedImage image(std::filesystem::path(VOK_IMAGE_DIR) / "vok520x.sys", sim::port::imageRoutines());

    ULONG status = port.loadDriver(image.entryPoint(), "vok520x");
    Stop stop;
    stop.calls = port.counters().calls;
    stop.inFirstSearch = port.adapterCount() == 0;
    if (stop.inFirstSearch) {
        EXPECT_EQ(status, static_cast<ULONG>(STATUS_NO_SUCH_DEVICE));
        EXPECT_EQ(port.findAdapterCalls().size(), 1u) << "the stopped call ends the search";
        EXPECT_EQ(port.findAdapterCalls()[0].result, static_cast<ULONG>(SP_RETURN_ERROR));
    }
    // Whatever the callback, exactly one stop and nothing else.
    EXPECT_EQ(port.violations().size(), 1u);
    for (const auto& violation : port.violations())
        EXPECT_EQ(violation.check, "callback-watchdog") << violation.message;
    return stop;
}

TEST(WatchdogOnImage, StopsTheImageInsideAnyCallAndTheRunEndsCleanly)
{
    // The call that is stopped is the one that budget k makes and budget k - 1 does not.
    std::set<std::string> stoppedIn;
    Stop before = stopAfter(1);
    ASSERT_TRUE(before.inFirstSearch);
    for (std::uint64_t budget = 2; before.inFirstSearch && budget < 10'000; ++budget) {
        Stop after = stopAfter(budget);
        for (const auto& [routine, calls] : after.calls) {
            if (calls > before.calls[routine]) stoppedIn.insert(routine);
        }
        before = std::move(after);
    }
    EXPECT_TRUE(stoppedIn.count("(plain read)")) << "a stop inside the window trap's fault handler";
    EXPECT_TRUE(stoppedIn.count("ScsiPortGetDeviceBase"));
    EXPECT_TRUE(stoppedIn.count("ScsiDebugPrint"));
}

}  // namespace
