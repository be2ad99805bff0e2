// The setup most target tests share: one bus, the scripted initiator at id 7, a target at
// id 3 with a fake disk at LUN 0.
#pragma once

#include "fake_unit.h"
#include "scripted_initiator.h"

#include "sim/machine/clock.h"
#include "sim/scsi/bus/scsi_bus.h"
#include "sim/scsi/bus/scsi_messages.h"
#include "sim/scsi/bus/target_device.h"
#include "sim/trace/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace sim::scsi::testing {

using End = Exchange::End;
using P = BusPhase;
using Bytes = std::vector<std::uint8_t>;

class TargetRig : public ::testing::Test {
protected:
    static constexpr unsigned kTarget = 3;
    static constexpr std::uint8_t kIdentifyDisc = message::kIdentify | message::kIdentifyDiscPriv;

    ScsiTargetDevice& makeTarget(TargetOptions options = {}, TargetFaults faults = {})
    {
        target = std::make_unique<ScsiTargetDevice>(bus, clock, kTarget, options, faults);
        target->attachUnit(0, disk);
        return *target;
    }
    Exchange run(std::optional<std::uint8_t> identify, Script script)
    {
        return initiator.command(kTarget, identify, std::move(script));
    }
    // The media bytes [offset, offset + n) as the disk held them before the test.
    static Bytes media(std::uint32_t offset, std::uint32_t n)
    {
        Bytes out(n);
        for (std::uint32_t i = 0; i < n; ++i) out[i] = FakeUnit::pattern(offset + i);
        return out;
    }

    Clock clock;
    Trace trace;
    ScsiBus bus{clock, trace, "bus0"};
    ScriptedInitiator initiator{bus, clock, 7};
    FakeUnit disk;
    std::unique_ptr<ScsiTargetDevice> target;
};

}  // namespace sim::scsi::testing
