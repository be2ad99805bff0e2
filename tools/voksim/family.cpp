#include "family.h"

#include <map>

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
            auto [first, fresh] = taken.emplace(place, i);
            if (!fresh) {
                throw ScenarioError(scenario.adapters[i].board.path,
                                    "adapters " + std::to_string(first->second) + " and " + std::to_string(i) + " both answer at " + place);
            }
        }
    }
    return family;
}

}  // namespace voksim
