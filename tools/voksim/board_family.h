// The family shape both bus-master adapters share: each adapter is one model built from its
// configuration, with its devices attached at the transaction level.
#pragma once

#include "device_set.h"
#include "family.h"

#include <memory>
#include <vector>

namespace voksim {

// A list of forced host statuses, [{"target", "hostStatus", "count"}], into the adapter
// model's own record of them (both adapters name the fields alike).
template <class Injection>
std::vector<Injection> readHostStatusInjections(const JsonValue& value)
{
    std::vector<Injection> injections;
    for (const JsonValue& item : value.array()) {
        JsonObject entry = item.object();
        Injection injection;
        injection.target = static_cast<std::uint8_t>(entry.at("target").unsignedInteger(7));
        injection.hostStatus = static_cast<std::uint8_t>(entry.at("hostStatus").unsignedInteger(0xFF));
        if (auto count = entry.find("count")) injection.count = static_cast<unsigned>(count->unsignedInteger(1000000));
        entry.finish();
        injections.push_back(injection);
    }
    return injections;
}

// The names of the adapter model's trace events for an outgoing mailbox the firmware took
// and an incoming one it posted; their values are the mailbox codes.
struct MailboxEvents {
    const char* taken;
    const char* posted;
};

// How long a mailbox code shows on the waveform.
constexpr sim::SimTime kMailboxCodePulse = sim::kMicrosecond;

// What the shared shape needs to know of one adapter family.
template <class Config>
struct BoardTraits {
    Config (*read)(JsonObject object, std::size_t index);
    Json (*describe)(const Config& config);
    unsigned (*interruptLine)(const Config& config);
    unsigned (*ownId)(const Config& config);  // the adapter's own SCSI id
    std::vector<std::string> (*places)(const Config& config);  // addresses it answers at
    MailboxEvents mailboxes;
};

template <class Adapter, class Config>
class BoardFamily final : public FamilySystem {
public:
    BoardFamily(const Scenario& scenario, BoardTraits<Config> traits) : traits_(traits)
    {
        for (std::size_t i = 0; i < scenario.adapters.size(); ++i) {
            const AdapterSpec& adapter = scenario.adapters[i];
            configs_.push_back(
                traits_.read(JsonObject(adapter.board.value, adapter.board.path), scenario.firstAdapterNumber + i));
            settings_.push_back(adapter.board.value);
            for (const DeviceSpec& device : adapter.devices) {
                if (device.bus)
                    throw ScenarioError(device.bus->path,
                                        "only devices on the 5380 board have signal-level bus settings");
                // The adapter's firmware answers at its own id; no target can be there too.
                if (device.id == traits_.ownId(configs_.back())) {
                    throw ScenarioError(device.path + "/id",
                                        "the adapter itself is SCSI id " + std::to_string(device.id));
                }
            }
            devices_.emplace_back(adapter.devices);
        }
    }

    std::vector<std::string> places(std::size_t adapter) const override { return traits_.places(configs_[adapter]); }

    std::unique_ptr<Hardware> build(sim::Machine& machine) const override
    {
        auto built = std::make_unique<Built>();
        for (std::size_t i = 0; i < configs_.size(); ++i) {
            built->adapters.push_back(std::make_unique<Adapter>(machine, configs_[i]));
            Adapter& adapter = *built->adapters.back();
            for (auto& unit : devices_[i].build([&](const DeviceSpec&device, sim::scsi::LogicalUnit&u) {
                     adapter.attach(device.id, device.lun, u);
                 })) {
                built->units.push_back(std::move(unit));
            }
        }
        return built;
    }

    Json describe() const override
    {
        Json list = Json::array();
        for (std::size_t i = 0; i < configs_.size(); ++i) {
            Json j = traits_.describe(configs_[i]);
            j["devices"] = devices_[i].describe();
            list.push_back(withBoardSettings(j, settings_[i]));
        }
        return list;
    }

    std::vector<unsigned> interruptLines() const override
    {
        std::vector<unsigned> lines;
        for (const Config& config : configs_) lines.push_back(traits_.interruptLine(config));
        return lines;
    }

    // Per adapter: its SCSI bus as the firmware runs it (scope "<adapter's name>.scsi", as
    // the model names its bus): RST and one phase vector per target with a device (codes of
    // sim/boards/busmaster/bus_phase_trace.h); and the mailbox codes the firmware takes and
    // posts (scope "<adapter's name>").
    std::vector<sim::VcdSignal> vcdSignals() const override
    {
        std::vector<sim::VcdSignal> signals;
        for (std::size_t i = 0; i < configs_.size(); ++i) {
            const std::string scope = configs_[i].name;
            signals.push_back({"RST", 1, scope + ".scsi"});
            for (std::uint8_t id : devices_[i].targets()) {
                signals.push_back({"T" + std::to_string(id) + "_PHASE", 4, scope + ".scsi", sim::TraceKind::Phase,
                                   "target" + std::to_string(id)});
            }
            signals.push_back({"MBO", 8, scope, sim::TraceKind::Device, traits_.mailboxes.taken, kMailboxCodePulse});
            signals.push_back({"MBI", 8, scope, sim::TraceKind::Device, traits_.mailboxes.posted, kMailboxCodePulse});
        }
        for (sim::VcdSignal& signal : interruptSignals(interruptLines())) signals.push_back(std::move(signal));
        return signals;
    }

private:
    struct Built final : Hardware {
        Units units;  // declared first: the adapters go before the units they hold
        std::vector<std::unique_ptr<Adapter>> adapters;
        void flush() override { flushUnits(units); }
        std::string hostFailure() const override { return voksim::hostFailure(units); }
    };

    BoardTraits<Config> traits_;
    std::vector<Config> configs_;
    std::vector<nlohmann::json> settings_;  // as the scenario gave them
    std::vector<DeviceSet> devices_;
};

}  // namespace voksim
