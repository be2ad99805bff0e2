/*
 * Turns a scenario into its family's adapters and holds the helpers the families share for reports
 * and waveforms. readFamily lets the family's own reader check each adapter alone, then checks the
 * adapters against each other, which no single board's reader can do.
 */
#include "family.h"

#include <map>
#include <set>

namespace voksim {

namespace {

std::unique_ptr<FamilySystem> readBoards(const Scenario& scenario)
{
    switch (scenario.family) {
    case Family::V520x: return readV520xFamily(scenario);
    case Family::V640x: return readV640xFamily(scenario);
    case Family::V7160: return readV7160Family(scenario);
    }
    throw ScenarioError("/driver", "unknown driver");
}

}  // namespace

std::unique_ptr<FamilySystem> readFamily(const Scenario& scenario)
{
    std::unique_ptr<FamilySystem> family = readBoards(scenario);
    std::map<std::string, std::size_t> taken;
    for (std::size_t i = 0; i < scenario.adapters.size(); ++i) {
        for (const std::string& place : family->places(i)) {
            // emplace keeps the first owner when the place is taken. If adapters 0 and 2 share
            // one, the message names 0 and 2, and the error points at adapter 2.
            auto [first, fresh] = taken.emplace(place, i);
            if (!fresh) {
                throw ScenarioError(scenario.adapters[i].board.path, "adapters " + std::to_string(first->second) +
                                                                         " and " + std::to_string(i) +
                                                                         " both answer at " + place);
            }
        }
    }
    return family;
}

Json withBoardSettings(Json described, const nlohmann::json& settings)
{
    // Devices are set aside and put back after the settings, and so replace a "devices" key among
    // those. Other keys already described win over the scenario's.
    Json devices = described.contains("devices") ? described["devices"] : Json();
    described.erase("devices");
    for (const auto& [key, value] : settings.items()) {
        if (!described.contains(key)) described[key] = value;
    }
    if (!devices.is_null()) described["devices"] = devices;
    return described;
}

std::vector<sim::VcdSignal> interruptSignals(const std::vector<unsigned>& lines)
{
    std::vector<sim::VcdSignal> signals;
    std::set<unsigned> seen;
    for (unsigned line : lines) {
        if (seen.insert(line).second) signals.push_back({"IRQ" + std::to_string(line), 1});
    }
    return signals;
}

}  // namespace voksim
