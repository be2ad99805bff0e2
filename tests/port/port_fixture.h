// One machine with the test board in memory space at 0xD0000 (interrupt 5) and, once
// load() runs, a stand-in with the test miniport loaded into it.
#pragma once

#include "test_board.h"
#include "test_miniport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace porttest {

class PortFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        machine.memory().attach(0xD0000, kTestBoardLength, board, sim::isaMemoryCycles(), "test board");
    }

    ULONG load()
    {
        port = std::make_unique<sim::port::PortDriver>(machine, settings);
        return miniport.load(*port);
    }

    static sim::port::ClientRequest request(UCHAR op, UCHAR target = 0, UCHAR lun = 0)
    {
        sim::port::ClientRequest r;
        r.targetId = target;
        r.lun = lun;
        r.cdb = {op, 0, 0, 0, 0, 0};
        return r;
    }

    // A request completed in HwStartIo whose data buffer does not fill its page.
    void runOneMidPageBuffer()
    {
        auto r = request(kOpImmediate);
        r.dataLength = kMidPageBufferLength;
        r.bufferOffsetInPage = kMidPageBufferOffset;
        port->submit(0, r);
        port->run();
    }
    static constexpr ULONG kMidPageBufferLength = 100;
    static constexpr std::uint32_t kMidPageBufferOffset = 200;

    std::set<std::string> checks() const
    {
        std::set<std::string> names;
        for (const auto& v : port->violations()) names.insert(v.check);
        return names;
    }

    TestExtension& extension(std::size_t adapter = 0)
    {
        return *static_cast<TestExtension*>(port->deviceExtension(adapter));
    }

    sim::Machine machine;
    TestBoard board{machine, 5};
    TestMiniport miniport;
    sim::port::PortSettings settings;
    std::unique_ptr<sim::port::PortDriver> port;
};

}  // namespace porttest
