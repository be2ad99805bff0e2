/*
 * Picks the reader for a scenario's driver family and holds two helpers that the families use for
 * their report and waveform.
 */
#include "family.h"

#include <set>

namespace voksim {

std::unique_ptr<FamilySystem> readFamily(const Scenario& scenario)
{
    switch (scenario.family) {
    case Family::V520x: return readV520xFamily(scenario);
    case Family::V640x: return readV640xFamily(scenario);
    case Family::V7160: return readV7160Family(scenario);
    }
    throw ScenarioError("/driver", "unknown driver");
}

Json withBoardSettings(Json described, const nlohmann::json& settings)
{
    // The devices are taken out and put back last, after the settings added below.
    Json devices = described.contains("devices") ? described["devices"] : Json();
    described.erase("devices");
    for (const auto& [key, value] : settings.items()) {
        // A key the family already described wins over the raw setting, so a window shown in hex
        // stays in hex.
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
        // insert reports whether the line is new, so 5, 3, 5 gives IRQ5 and IRQ3, in order of
        // first appearance.
        if (seen.insert(line).second) signals.push_back({"IRQ" + std::to_string(line), 1});
    }
    return signals;
}

}  // namespace voksim
