#include "life_invariants.h"

#include "life_oracle.h"

namespace vokfuzz {

std::vector<Finding> lifeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    std::vector<Finding> findings;
    for (const auto& violation : report["violations"]) {
        findings.push_back({violation["check"].get<std::string>(), violation["message"].get<std::string>()});
    }
    for (Finding& finding : oracleFindings(life, report)) findings.push_back(std::move(finding));
    return findings;
}

}  // namespace vokfuzz
