#include "family.h"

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

}  // namespace voksim
