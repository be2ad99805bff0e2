// The memory invariants checked after every callback: no byte written beside a block the
// stand-in handed out, and no write into a request once it has completed.
#include "port_fixture.h"

#include <functional>

namespace porttest {
namespace {

using Hook = std::function<void(PortFixture&, TestMiniport&)>;

struct StrayCase {
    const char* name;
    Hook arrange;
    const char* names;  // what the message must name; nullptr: no violation
};

class StrayWrite : public PortFixture, public ::testing::WithParamInterface<StrayCase> {};

// A request that writes `offset` bytes from the start of its data buffer and completes.
Hook WriteIntoBuffer(std::ptrdiff_t offset)
{
    // Both lambdas capture the offset by value, because WriteIntoBuffer has long returned when
    // HwStartIo runs.
    return [offset](PortFixture&, TestMiniport& m) {
        m.onStartIo = [offset](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
            static_cast<UCHAR*>(srb->DataBuffer)[offset] = 0;
            // Completing after the write keeps this a write outside the buffer and not one after
            // completion.
            DefaultStartIo(e, srb);
        };
    };
}

// The buffer holds 100 bytes from offset 200 of its page, that is bytes 200 to 299. Offset 99 is
// therefore its last byte and 100 the first outside, 3000 lands at 3200 in the same page, and -1
// lands at 199.
const StrayCase kStrays[] = {
    {"LastByteOfTheBuffer", WriteIntoBuffer(PortFixture::kMidPageBufferLength - 1), nullptr},
    {"OnePastTheBuffer", WriteIntoBuffer(PortFixture::kMidPageBufferLength), "after the data buffer of request 0"},
    {"FarPastTheBuffer", WriteIntoBuffer(3000), "after the data buffer of request 0"},
    {"BeforeTheBuffer", WriteIntoBuffer(-1), "before the data buffer of request 0"},
    {"OnePastTheSrbExtension",
     [](PortFixture&, TestMiniport& m) {
         // The size is set before load() runs. With 48 bytes the valid indexes are 0 to 47, so
         // index 48 is the first byte outside.
         m.srbExtensionSize = 48;
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             static_cast<UCHAR*>(srb->SrbExtension)[48] = 1;
             DefaultStartIo(e, srb);
         };
     },
     "after SRB extension 0 of adapter 0"},
    {"OnePastTheDeviceExtension",
     [](PortFixture&, TestMiniport& m) {
         m.onInitialize = [](TestExtension& e) { reinterpret_cast<UCHAR*>(&e)[sizeof(TestExtension)] = 1; };
     },
     "after the device extension of adapter 0"},
    {"BeforeTheDeviceExtension",
     [](PortFixture&, TestMiniport& m) {
         m.onInitialize = [](TestExtension& e) { reinterpret_cast<UCHAR*>(&e)[-4] = 1; };
     },
     "before the device extension of adapter 0"},
    {"OnePastALogicalUnitExtension",
     [](PortFixture&, TestMiniport& m) {
         m.onInitialize = [](TestExtension& e) {
             // Path 0, target 2 and lun 1 must match the address in the expected message below.
             static_cast<UCHAR*>(ScsiPortGetLogicalUnit(&e, 0, 2, 1))[sizeof(TestLuExtension)] = 1;
         };
     },
     "after the logical-unit extension of path 0 target 2 lun 1 of adapter 0"},
    {"OnePastTheUncachedExtension",
     [](PortFixture&, TestMiniport& m) {
         // Static, because the two hooks run after this arranging lambda has returned and share
         // the pointer without capturing it. HwFindAdapter fills it before HwInitialize uses it.
         static UCHAR* uncached = nullptr;
         m.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION config) {
             uncached = static_cast<UCHAR*>(ScsiPortGetUncachedExtension(&e, config, 64));
         };
         m.onInitialize = [](TestExtension&) { uncached[64] = 1; };
     },
     "after the uncached extension of adapter 0"},
};

// Extension writes happen during load(), buffer writes during the request that follows. That
// request is run in every case, so an early stray write is still in place when later callbacks are
// checked.
TEST_P(StrayWrite, IsSeenAndNamed)
{
    const StrayCase& c = GetParam();
    c.arrange(*this, miniport);
    load();
    runOneMidPageBuffer();

    if (c.names == nullptr) {
        EXPECT_TRUE(port->violations().empty());
        return;
    }
    ASSERT_EQ(checks(), std::set<std::string>{"write-outside-buffer"});
    // The stray byte stays changed through the later callbacks, yet it must not be reported again
    // after each of them.
    ASSERT_EQ(port->violations().size(), 1u) << "reported once";
    EXPECT_NE(port->violations()[0].message.find(c.names), std::string::npos) << port->violations()[0].message;
}

INSTANTIATE_TEST_SUITE_P(Writes, StrayWrite, ::testing::ValuesIn(kStrays),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, GuardBytesGuardABufferThatFillsItsPages)
{
    settings.guardBytes = 16;
    std::ptrdiff_t offset = -1;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        static_cast<UCHAR*>(srb->DataBuffer)[offset] = 0;
        DefaultStartIo(e, srb);
    };
    load();
    auto r = request(kOpImmediate);
    r.dataLength = 2 * sim::kPageSize;
    port->submit(0, r);
    port->run();
    offset = 2 * sim::kPageSize;
    port->submit(0, r);
    port->run();

    ASSERT_EQ(port->violations().size(), 2u);
    EXPECT_NE(port->violations()[0].message.find("before the data buffer of request 0"), std::string::npos);
    EXPECT_NE(port->violations()[0].message.find("(at offset -1)"), std::string::npos) << port->violations()[0].message;
    EXPECT_NE(port->violations()[1].message.find("after the data buffer of request 1"), std::string::npos);
    EXPECT_NE(port->violations()[1].message.find("(at offset 8192)"), std::string::npos)
        << port->violations()[1].message;
    // The buffer itself still starts where the request asked, at the start of a page.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(port->srb(1).DataBuffer) % sim::kPageSize, 0u);
}

// A kOpBoard request whose interrupt completes it; the next interrupt (of the second
// request) then writes into the first one with `write`.
struct LateCase {
    const char* name;
    std::function<void(PSCSI_REQUEST_BLOCK)> write;
    const char* part;  // nullptr: no violation
};

class LateWrite : public PortFixture, public ::testing::WithParamInterface<LateCase> {};

const LateCase kLateWrites[] = {
    {"IntoTheSrb", [](PSCSI_REQUEST_BLOCK srb) { srb->ScsiStatus = 0x02; }, "the SRB"},
    {"IntoTheDataBuffer", [](PSCSI_REQUEST_BLOCK srb) { static_cast<UCHAR*>(srb->DataBuffer)[5] ^= 0xFF; },
     "the data buffer"},
    // The second request holds the block the first one left, so this is its own extension.
    {"IntoAReusedSrbExtension", [](PSCSI_REQUEST_BLOCK srb) { static_cast<UCHAR*>(srb->SrbExtension)[3] = 7; },
     nullptr},
};

TEST_P(LateWrite, IntoACompletedRequestIsSeen)
{
    const LateCase& c = GetParam();
    PSCSI_REQUEST_BLOCK first = nullptr;
    miniport.onInterrupt = [&](TestExtension& e) -> BOOLEAN {
        // The write is tested before `first` is set, so the first interrupt only records its
        // request and the second one does the late write.
        if (first != nullptr) c.write(first);
        // Taken before DefaultInterrupt, which completes the active request.
        if (first == nullptr) first = e.active;
        return DefaultInterrupt(e);
    };
    load();
    auto r = request(kOpBoard);
    r.dataLength = 16;
    std::size_t a = port->submit(0, r);
    std::size_t b = port->submit(0, r);
    port->run();

    // Both requests must have completed, or the second interrupt and its late write might not have
    // taken place.
    ASSERT_TRUE(port->completed(a) && port->completed(b));
    if (c.part == nullptr) {
        EXPECT_TRUE(port->violations().empty());
        return;
    }
    ASSERT_EQ(checks(), std::set<std::string>{"write-after-completion"});
    // The part and the request number are matched together, so a report that blames the second
    // request, number 1, fails.
    EXPECT_NE(port->violations()[0].message.find(std::string(c.part) + " of request 0"), std::string::npos)
        << port->violations()[0].message;
}

INSTANTIATE_TEST_SUITE_P(Writes, LateWrite, ::testing::ValuesIn(kLateWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, AWriteIntoAFreedSrbExtensionBeforeItIsReusedIsSeen)
{
    // The held request keeps block 0; the finished one leaves block 1 free, and the reset
    // for the held request's time-out writes into it.
    PSCSI_REQUEST_BLOCK finished = nullptr;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        // The opcode tells the two requests apart, as only the immediate one is finished when the
        // reset comes.
        if (srb->Cdb[0] == kOpImmediate) finished = srb;
        DefaultStartIo(e, srb);
    };
    miniport.onResetBus = [&](TestExtension& e, ULONG path) {
        // By the time of this reset the immediate request has completed and no later request has
        // taken over its block.
        static_cast<UCHAR*>(finished->SrbExtension)[0] = 0x55;
        DefaultResetBus(e, path);
    };
    load();
    auto held = request(kOpHold, 1);
    // The 2 second time-out is what brings about the bus reset in which the stray write is made.
    held.timeOutValue = 2;
    port->submit(0, held);
    // A different target, because a second request for the held one's unit would have to wait for
    // it and would never finish before the reset.
    port->submit(0, request(kOpImmediate, 2));
    port->run();

    ASSERT_EQ(checks(), std::set<std::string>{"write-after-completion"});
    EXPECT_NE(port->violations()[0].message.find("the SRB extension of request 1"), std::string::npos)
        << port->violations()[0].message;
}

TEST_F(PortFixture, ALateWriteBetweenCallbacksIsSeenWhenARequestWithoutDataTakesTheBlock)
{
    // A board's late write lands between callbacks; the next request has no data buffer (so
    // no allocation checks memory for it) and takes the same SRB extension block.
    UCHAR* first = nullptr;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        if (first == nullptr) first = static_cast<UCHAR*>(srb->SrbExtension);
        DefaultStartIo(e, srb);
    };
    load();
    port->submit(0, request(kOpImmediate));
    port->run();
    ASSERT_NE(first, nullptr);
    machine.clock().scheduleIn(sim::kMillisecond, [&] { first[5] = 0x55; });
    port->runFor(2 * sim::kMillisecond);
    port->submit(0, request(kOpImmediate, 1));
    port->run();

    ASSERT_EQ(checks(), std::set<std::string>{"write-after-completion"});
    EXPECT_NE(port->violations()[0].message.find("the SRB extension of request 0 "), std::string::npos)
        << port->violations()[0].message;
    EXPECT_NE(port->violations()[0].message.find("written at offset 5 "), std::string::npos)
        << port->violations()[0].message;
}

TEST_F(PortFixture, AWriteBesideABufferBetweenCallbacksIsSeenWhenTheStandInGivesTheRequestUp)
{
    // The write lands in a clock event after the last callback; the stand-in then gives the
    // held request up at its time-out (no reset, so no callback comes between) and drops the
    // buffer's guards.
    settings.resetsPerTimeout = 0;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        auto* buffer = static_cast<UCHAR*>(srb->DataBuffer);
        machine.clock().scheduleIn(sim::kMillisecond, [buffer] { buffer[kMidPageBufferLength] = 0x55; });
        DefaultStartIo(e, srb);
    };
    load();
    auto held = request(kOpHold);
    held.dataLength = kMidPageBufferLength;
    held.bufferOffsetInPage = kMidPageBufferOffset;
    held.timeOutValue = 1;
    port->submit(0, held);
    port->run();

    ASSERT_EQ(checks(), (std::set<std::string>{"never-completed", "write-outside-buffer"}));
    for (const auto& v : port->violations()) {
        if (v.check == "write-outside-buffer")
            EXPECT_NE(v.message.find("after the data buffer of request 0"), std::string::npos) << v.message;
    }
}

}  // namespace
}  // namespace porttest
