#include "life_invariants.h"

#include "life_oracle.h"

#include <regex>
#include <string>

namespace vokfuzz {

namespace {

// The adapters whose board may be dead after a hard reset: the VOK640X board that never
// comes back from one. With several boards, which adapter is which board is not known.
bool mayBeDeadAfterHardReset(const nlohmann::json& life, std::size_t adapter)
{
    const auto& boards = life["adapters"];
    auto dead = [](const nlohmann::json& board) {
        return board.value("faults", nlohmann::json::object()).value("neverReadyAfterHardReset", false);
    };
    if (boards.size() == 1) return adapter == 0 && dead(boards[0]);
    for (const auto& board : boards) {
        if (dead(board)) return true;
    }
    return false;
}

// On a board dead after its hard reset the driver's reset reports the failure and completes
// nothing, as its design has it, so the port driver gives the outstanding requests up
// itself; and the requests after it are started on mailboxes the board no longer has. Any
// driver of that design does both: those two checks narrow to the other adapters.
bool whatADeadBoardDraws(const nlohmann::json& life, const std::string& check, const std::string& message)
{
    static const std::regex neverCompleted("^request ([0-9]+) .* was still outstanding after ");
    static const std::regex startOnDeadBoard("^adapter([0-9]+): START before the mailboxes were initialised");
    std::smatch match;
    if (check == "never-completed" && std::regex_search(message, match, neverCompleted)) {
        const std::size_t index = std::stoul(match[1]);
        return index < life["requests"].size() &&
               mayBeDeadAfterHardReset(life, life["requests"][index].value("adapter", 0u));
    }
    if (check == "guest-error" && std::regex_search(message, match, startOnDeadBoard)) {
        return mayBeDeadAfterHardReset(life, std::stoul(match[1]));
    }
    return false;
}

}  // namespace

std::vector<Finding> lifeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    std::vector<Finding> findings;
    for (const auto& violation : report["violations"]) {
        const std::string check = violation["check"].get<std::string>();
        const std::string message = violation["message"].get<std::string>();
        if (whatADeadBoardDraws(life, check, message)) continue;
        findings.push_back({check, message});
    }
    for (Finding& finding : oracleFindings(life, report)) findings.push_back(std::move(finding));
    return findings;
}

}  // namespace vokfuzz
