// The fixture of the register-fake tests: a machine with the scripted window at 0xC8000 and
// the harness miniport mapped onto it.
#pragma once

#include "harness.h"
#include "scripted_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace v520xtest {

class FakeBoardTest : public ::testing::Test {
protected:
    explicit FakeBoardTest(sim::port::PortSettings settings = {}) : harness{machine, 0xC8000, std::move(settings)} {}

    sim::Machine machine;
    ScriptedWindow window{machine, 0xC8000};
    Harness harness;

    sim::SimTime now() { return machine.clock().now(); }

    // Debug texts printed at level 0 (the driver prints at no other level).
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const sim::port::DebugLogEntry& e : harness.port().debugLog()) {
            EXPECT_EQ(e.level, 0u) << e.text;
            texts.push_back(e.text);
        }
        return texts;
    }
};

}  // namespace v520xtest
