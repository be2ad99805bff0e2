// A small miniport for the stand-in's tests, written against port/ like the real drivers:
// it finds the test board (per a script of find-adapter answers), starts requests on it and
// completes them from its interrupt. Hooks let a test replace any callback's work with its
// own, to break the port-driver contract on purpose.
//
// Requests are told apart by Cdb[0]: kOpImmediate completes in HwStartIo with NextRequest;
// kOpBoard starts a board command and completes from the interrupt, sending NextRequest only
// then; kOpHold sends NextRequest at once and leaves the request with the miniport.
#pragma once

#include "miniport.h"
#include "sim/port/port_driver.h"
#include "test_board.h"

#include <functional>
#include <string>
#include <vector>

namespace porttest {

constexpr UCHAR kOpImmediate = 0x00;
constexpr UCHAR kOpBoard = 0x01;
constexpr UCHAR kOpHold = 0x02;

struct TestMiniport;

// The device extension.
struct TestExtension {
    TestMiniport* miniport;
    PUCHAR base;  // mapped board window
    PSCSI_REQUEST_BLOCK active;  // the request on the board
    ULONG marker;
};

struct TestLuExtension {
    PSCSI_REQUEST_BLOCK srb;
    ULONG starts;
};

// What the port driver handed one find-adapter call, as seen on entry.
struct FindObservation {
    std::vector<UCHAR> extensionAtEntry;
    PORT_CONFIGURATION_INFORMATION config;
    std::vector<ACCESS_RANGE> ranges;
    PVOID context;
    PVOID busInformation;
    PCHAR argumentString;
    BOOLEAN againAtEntry;
};

struct FindStep {
    ULONG result = SP_RETURN_FOUND;
    BOOLEAN again = FALSE;
    bool map = true;  // map the board window
    bool release = false;  // and release it again before returning
};

struct CallbackEvent {
    std::string callback;  // "HwStartIo", "HwInterrupt", "HwResetBus", "HwInitialize", "HwAdapterState"
    PSCSI_REQUEST_BLOCK srb;
    sim::SimTime time;
    bool duringStartIo;  // entered while HwStartIo was running
};

struct TestMiniport {
    // Registration.
    INTERFACE_TYPE interfaceType = Isa;
    ULONG srbExtensionSize = 48;
    ULONG luExtensionSize = sizeof(TestLuExtension);
    ULONG accessRanges = 2;
    ULONG initDataSize = sizeof(HW_INITIALIZATION_DATA);
    BOOLEAN multipleRequestPerLu = FALSE;
    // The board.
    bool ioSpace = false;
    ULONG boardAddress = 0xD0000;
    ULONG interruptLevel = 5;
    // Answers of the find-adapter calls by call index; later calls answer "not found".
    std::vector<FindStep> findScript{FindStep{}};

    // Hooks; when set they replace the default work of the callback.
    std::function<void(TestExtension&, PPORT_CONFIGURATION_INFORMATION)> onFound;  // after a found call's own work
    std::function<void(TestExtension&)> onInitialize;
    std::function<void(TestExtension&, PSCSI_REQUEST_BLOCK)> onStartIo;
    std::function<BOOLEAN(TestExtension&)> onInterrupt;
    std::function<void(TestExtension&, ULONG)> onResetBus;
    // Set: the miniport registers HwAdapterState, which records its save flag here.
    std::function<BOOLEAN(TestExtension&, BOOLEAN)> onAdapterState;

    // What happened.
    std::vector<FindObservation> seen;
    std::vector<CallbackEvent> events;
    bool inStartIo = false;
    sim::Machine* machine = nullptr;

    // Runs DriverEntry through the stand-in.
    ULONG load(sim::port::PortDriver& port);
    std::size_t count(const std::string& callback) const;
};

// The default work, for hooks that add to it.
void DefaultStartIo(TestExtension& extension, PSCSI_REQUEST_BLOCK srb);
BOOLEAN DefaultInterrupt(TestExtension& extension);
void DefaultResetBus(TestExtension& extension, ULONG pathId);
UCHAR ReadBoard(TestExtension& extension, ULONG reg);
void WriteBoard(TestExtension& extension, ULONG reg, UCHAR value);

}  // namespace porttest
