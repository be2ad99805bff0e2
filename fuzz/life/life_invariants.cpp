#include "life_invariants.h"

#include "life_requests.h"
#include "report.h"
#include "sim/port/data_hash.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vokfuzz {

namespace {

// The bytes a READ(6) or READ(10) to a disk asks for, if the request is one.
std::optional<std::uint32_t> diskReadBytes(const nlohmann::json& life, const nlohmann::json& request)
{
    if (request.value("function", nlohmann::json("execute")) != "execute" || !request.contains("cdb")) return std::nullopt;
    const auto& cdb = request["cdb"];
    if (cdb.size() < 6) return std::nullopt;
    std::uint32_t blocks = 0;
    if (cdb[0] == 0x08) {
        blocks = cdb[4].get<std::uint32_t>();
        if (blocks == 0) blocks = 256;
    } else if (cdb[0] == 0x28 && cdb.size() >= 10) {
        blocks = cdb[7].get<std::uint32_t>() << 8 | cdb[8].get<std::uint32_t>();
    } else {
        return std::nullopt;
    }
    const auto& board = life["adapters"][request.value("adapter", 0u)];
    for (const auto& device : board["devices"]) {
        if (device["id"] == request["target"] && device["lun"] == request["lun"]) {
            if (device["type"] != "disk") return std::nullopt;
            return blocks * 512;
        }
    }
    return std::nullopt;
}

// Faults with which the hardware itself reports success for a command that did not
// succeed (or for another one): no driver can tell, so reads are not judged in such a life.
// A target that leaves the data phase early and then reports GOOD (`stopEarly`) is among
// them: the drivers report what the target's status says.
bool hardwareMayClaimSuccess(const nlohmann::json& life)
{
    static const char* const lies[] = {"completedDespiteStatus", "duplicateCompletion", "garbledEntries", "statusOverride",
                                       "stopEarly"};
    auto lying = [&](const nlohmann::json& faults) {
        return std::any_of(std::begin(lies), std::end(lies), [&](const char* lie) { return faults.contains(lie); });
    };
    for (const auto& board : life["adapters"]) {
        if (lying(board.value("faults", nlohmann::json::object()))) return true;
        for (const auto& device : board.value("devices", nlohmann::json::array())) {
            if (device.contains("bus") && lying(device["bus"].value("faults", nlohmann::json::object()))) return true;
        }
    }
    return false;
}

bool holdsOnlyFill(const nlohmann::json& request, const nlohmann::ordered_json& outcome)
{
    std::uint32_t length = request.value("length", 0u);
    if (length == 0 || !outcome.contains("dataHash")) return false;
    std::vector<std::uint8_t> untouched(length, kUntouchedFill);
    return outcome["dataHash"] == voksim::hex(sim::port::dataHash(untouched), 16);
}

}  // namespace

std::vector<Finding> lifeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    std::vector<Finding> findings;
    for (const auto& violation : report["violations"]) {
        findings.push_back({violation["check"].get<std::string>(), violation["message"].get<std::string>()});
    }
    if (hardwareMayClaimSuccess(life)) return findings;
    const auto& requests = life["requests"];
    const auto& outcomes = report["requests"];
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        if (!outcome.value("completed", true)) continue;  // the stand-in reports it
        std::optional<std::uint32_t> asked = diskReadBytes(life, requests[i]);
        if (asked && *asked > 0 && outcome["srbStatus"] == "0x01" && outcome["dataTransferLength"].get<std::uint32_t>() > 0 &&
            holdsOnlyFill(requests[i], outcome)) {
            findings.push_back({"success-without-data", "request " + std::to_string(i) + ", a disk read, reported SRB_STATUS_SUCCESS with " +
                                                            std::to_string(outcome["dataTransferLength"].get<std::uint32_t>()) +
                                                            " bytes, but its buffer still holds only its fill"});
        }
    }
    return findings;
}

}  // namespace vokfuzz
