// A device model's guest error reaches the stand-in whether or not a trace is written: it is
// the contract violation "guest-error" carrying the model's text, unless the run expects it.
#include "port_fixture.h"

namespace porttest {
namespace {

struct GuestErrorCase {
    const char* name;
    bool expectGuestErrors;
    std::set<std::string> checks;
};

void PrintTo(const GuestErrorCase& c, std::ostream* os) { *os << c.name; }

class GuestErrorTable : public PortFixture, public ::testing::WithParamInterface<GuestErrorCase> {};

TEST_P(GuestErrorTable, IsCountedWithoutATraceAndFailsTheRunUnlessExpected)
{
    settings.expectGuestErrors = GetParam().expectGuestErrors;
    miniport.onFound = [this](TestExtension&, PPORT_CONFIGURATION_INFORMATION) {
        sim::TraceEvent event;
        event.source = "test board";
        event.text = "register written during a reset";
        machine.trace().guestError(event);
    };
    ASSERT_FALSE(machine.trace().enabled());
    load();
    EXPECT_EQ(machine.trace().guestErrors(), 1u);
    EXPECT_EQ(checks(), GetParam().checks);
    if (!port->violations().empty()) {
        EXPECT_EQ(port->violations()[0].message, "test board: register written during a reset");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, GuestErrorTable,
                         ::testing::Values(GuestErrorCase{"NotExpected", false, {"guest-error"}},
                                           GuestErrorCase{"Expected", true, {}}),
                         [](const ::testing::TestParamInfo<GuestErrorCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace porttest
