#include "life_oracle.h"

#include "life_requests.h"
#include "life_tape_shadow.h"
#include "life_touched.h"
#include "report.h"
#include "sim/port/data_hash.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace vokfuzz {

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kLargestTransfer = 0x10000;
constexpr unsigned kSrbStatusSuccess = 0x01;
constexpr unsigned kSrbStatusAborted = 0x02;
constexpr unsigned kSrbStatusError = 0x04;
constexpr unsigned kSrbStatusDataOverrun = 0x12;
constexpr unsigned kSrbStatusBusy = 0x05;
constexpr unsigned kScsiStatusCheck = 0x02;
constexpr unsigned kScsiStatusBusy = 0x08;
constexpr unsigned kSrbFlagsDataIn = 0x40;
constexpr unsigned kSrbFlagsDataOut = 0x80;

// A READ or WRITE (6 or 10) of a disk, as its CDB asks.
struct DiskAccess {
    std::uint32_t lba = 0;
    std::uint32_t blocks = 0;
    bool write = false;
    std::uint32_t capacity = 0;
    const char* name = "";
};

std::optional<DiskAccess> diskAccess(const nlohmann::json& life, const nlohmann::json& request)
{
    if (request.value("function", nlohmann::json("execute")) != "execute" || !request.contains("cdb"))
        return std::nullopt;
    const auto& board = life["adapters"][request.value("adapter", 0u)];
    const nlohmann::json* disk = nullptr;
    for (const auto& device : board["devices"]) {
        if (device["id"] == request["target"] && device["lun"] == request["lun"] && device["type"] == "disk")
            disk = &device;
    }
    if (!disk) return std::nullopt;
    std::vector<std::uint32_t> cdb = request["cdb"].get<std::vector<std::uint32_t>>();
    DiskAccess access;
    access.capacity = (*disk)["capacityBlocks"];
    if (cdb.size() == 6 && (cdb[0] == 0x08 || cdb[0] == 0x0A)) {
        access.lba = (cdb[1] & 0x1F) << 16 | cdb[2] << 8 | cdb[3];
        access.blocks = cdb[4] == 0 ? 256 : cdb[4];
        access.write = cdb[0] == 0x0A;
        access.name = access.write ? "WRITE(6)" : "READ(6)";
    } else if (cdb.size() == 10 && (cdb[0] == 0x28 || cdb[0] == 0x2A)) {
        access.lba = cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
        access.blocks = cdb[7] << 8 | cdb[8];
        access.write = cdb[0] == 0x2A;
        access.name = access.write ? "WRITE(10)" : "READ(10)";
    } else {
        return std::nullopt;
    }
    return access;
}

bool sameUnit(const nlohmann::json& a, const nlohmann::json& b)
{
    return a.value("adapter", 0u) == b.value("adapter", 0u) && a["target"] == b["target"] && a["lun"] == b["lun"];
}

// The LUN field of the CDB's second byte differs from the SRB's LUN. A target selected
// without IDENTIFY (the 5380 board's first request to a unit, or any to a tape) takes the
// unit from that field, so such a command may have reached either unit of the target.
bool cdbNamesOtherLun(const nlohmann::json& request)
{
    if (!request.contains("cdb") || request["cdb"].size() < 2) return false;
    return request["cdb"][1].get<unsigned>() >> 5 != request.value("lun", 0u);
}

// `request` may have been carried out by `unit`'s logical unit.
bool mayReach(const nlohmann::json& request, const nlohmann::json& unit)
{
    if (sameUnit(request, unit)) return true;
    return cdbNamesOtherLun(request) && request.value("adapter", 0u) == unit.value("adapter", 0u) &&
           request["target"] == unit["target"] && request["cdb"][1].get<unsigned>() >> 5 == unit["lun"].get<unsigned>();
}

std::uint32_t flagBits(const nlohmann::json& flags)
{
    if (flags.is_number()) return flags.get<std::uint32_t>();
    std::uint32_t bits = 0;
    for (const auto& name : flags) {
        if (name == "dataIn") bits |= kSrbFlagsDataIn;
        if (name == "dataOut") bits |= kSrbFlagsDataOut;
    }
    return bits;
}

// A whole transfer the unit can do, in the direction its flags give, in the SRB a class
// driver builds.
bool plainTransfer(const nlohmann::json& request, const DiskAccess& access)
{
    if (request.contains(kUncheckedKey) || !request.value("flags", nlohmann::json::array()).is_array() ||
        cdbNamesOtherLun(request)) {
        return false;
    }
    const std::uint64_t bytes = std::uint64_t{access.blocks} * kBlock;
    const std::uint32_t direction = flagBits(request["flags"]) & (kSrbFlagsDataIn | kSrbFlagsDataOut);
    return access.blocks > 0 && std::uint64_t{access.lba} + access.blocks <= access.capacity &&
           bytes <= kLargestTransfer && request.value("length", 0u) == bytes &&
           direction == (access.write ? kSrbFlagsDataOut : kSrbFlagsDataIn);
}

std::string describe(std::size_t index, const nlohmann::json& request, const DiskAccess& access)
{
    return "request " + std::to_string(index) + " (" + access.name + " of " + std::to_string(access.blocks) +
           " blocks at " + std::to_string(access.lba) + ", target " +
           std::to_string(request["target"].get<unsigned>()) + " lun " +
           std::to_string(request["lun"].get<unsigned>()) + ")";
}

unsigned statusOf(const nlohmann::ordered_json& outcome, const char* field)
{
    return static_cast<unsigned>(std::stoul(outcome[field].get<std::string>(), nullptr, 16));
}

std::string answerText(const nlohmann::ordered_json& outcome)
{
    if (!outcome.value("completed", true)) return "never completed";
    return "SRB status " + outcome["srbStatus"].get<std::string>() + ", SCSI status " +
           outcome["scsiStatus"].get<std::string>() + ", " +
           std::to_string(outcome["dataTransferLength"].get<std::uint32_t>()) + " bytes";
}

// The bytes a write put on the medium: its buffer's counter pattern.
std::uint8_t writtenByte(const nlohmann::json& request, std::uint32_t offset)
{
    return static_cast<std::uint8_t>(request["data"].value("value", 0u) + offset);
}

class DiskShadow {
public:
    DiskShadow(const nlohmann::json& life, const nlohmann::ordered_json& report, const TouchedRequests& touched)
        : life_(life), report_(report), touched_(touched)
    {}

    // What the disk held for the read's first `bytes` bytes, or nothing when a write that
    // may have reached those blocks cannot be known: one that ran beside the read, one
    // that failed, one whose CDB names another LUN than its SRB, or a command nobody knows.
    std::optional<std::vector<std::uint8_t>> expected(std::size_t readIndex, const DiskAccess& read,
                                                      std::uint32_t bytes) const
    {
        const auto& requests = life_["requests"];
        const auto& outcomes = report_["requests"];
        const auto& reader = outcomes[readIndex];
        const std::int64_t readIssued = reader["issued"];
        const std::int64_t readEnd = reader["time"];
        const std::uint64_t first = std::uint64_t{read.lba} * kBlock;
        std::vector<std::uint8_t> data(bytes, 0);
        std::vector<std::size_t> writes;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (i == readIndex || !mayReach(requests[i], requests[readIndex])) continue;
            const auto& outcome = outcomes[i];
            const std::int64_t issued = outcome["issued"];
            if (issued > readEnd) continue;  // came after the read
            if (cdbNamesOtherLun(requests[i]) && changesUnknown(requests[i])) return std::nullopt;
            std::optional<DiskAccess> access = diskAccess(life_, requests[i]);
            if (!access) {
                if (changesUnknown(requests[i])) return std::nullopt;
                continue;
            }
            if (!access->write) continue;
            const std::uint64_t start = std::uint64_t{access->lba} * kBlock;
            const std::uint64_t length =
                std::min<std::uint64_t>(std::uint64_t{access->blocks} * kBlock, requests[i].value("length", 0u));
            if (start >= first + bytes || start + length <= first) continue;  // other blocks
            const bool finishedBefore =
                outcome.value("completed", true) && outcome["time"].get<std::int64_t>() <= readIssued;
            if (!finishedBefore || touched_.data[i] || statusOf(outcome, "srbStatus") != kSrbStatusSuccess ||
                outcome["dataTransferLength"].get<std::uint64_t>() != length) {
                return std::nullopt;
            }
            writes.push_back(i);
        }
        std::sort(writes.begin(), writes.end(),
                  [&](std::size_t x, std::size_t y) { return outcomes[x]["order"] < outcomes[y]["order"]; });
        for (std::size_t i : writes) {
            const DiskAccess access = *diskAccess(life_, requests[i]);
            const std::uint64_t start = std::uint64_t{access.lba} * kBlock;
            const std::uint64_t length = std::uint64_t{access.blocks} * kBlock;
            for (std::uint64_t at = std::max(start, first); at < std::min(start + length, first + bytes); ++at) {
                data[at - first] = writtenByte(requests[i], static_cast<std::uint32_t>(at - start));
            }
        }
        return data;
    }

private:
    // A command the shadow does not follow that may write the medium: any that is not a
    // read, a write or one that only asks the unit something.
    static bool changesUnknown(const nlohmann::json& request)
    {
        if (request.value("function", nlohmann::json("execute")) != "execute") return false;
        if (request.contains(kUncheckedKey)) return true;
        if (!request.contains("cdb") || request["cdb"].empty()) return false;
        static const unsigned harmless[] = {0x00, 0x03, 0x12, 0x25, 0x1A, 0x01, 0x1B, 0x2F};
        const unsigned opcode = request["cdb"][0];
        return std::find(std::begin(harmless), std::end(harmless), opcode) == std::end(harmless);
    }

    const nlohmann::json& life_;
    const nlohmann::ordered_json& report_;
    const TouchedRequests& touched_;
};

bool outsideTheBus(const nlohmann::json& life, const nlohmann::json& unchecked)
{
    const unsigned buses = life["port"].value("buses", 1u);
    return unchecked.value("path", 0u) >= buses || unchecked.value("target", 0u) >= 8 ||
           unchecked.value("lun", 0u) >= 8 || unchecked.contains("cdbLength");
}

}  // namespace

std::vector<Finding> oracleFindings(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    std::vector<Finding> findings;
    const TouchedRequests touched = touchedRequests(life, report);
    const DiskShadow shadow(life, report, touched);
    const auto& requests = life["requests"];
    const auto& outcomes = report["requests"];
    for (std::size_t i = 0; i < outcomes.size() && i < requests.size(); ++i) {
        const nlohmann::json& request = requests[i];
        const auto& outcome = outcomes[i];
        const bool completed = outcome.value("completed", true);
        const unsigned srbStatus = completed ? statusOf(outcome, "srbStatus") & 0x3F : 0;
        // A board that posts success whatever happened may post it for a command it refused.
        if (request.contains(kUncheckedKey) && completed && srbStatus == kSrbStatusSuccess &&
            !touched.falseSuccess[i] && outsideTheBus(life, request[kUncheckedKey])) {
            findings.push_back({"success-of-refused-srb", "request " + std::to_string(i) + ", sent with " +
                                                              request[kUncheckedKey].dump() +
                                                              ", reported SRB_STATUS_SUCCESS; expected a refusal"});
            continue;
        }
        std::optional<DiskAccess> access = diskAccess(life, request);
        if (!access) continue;
        const std::uint32_t length = request.value("length", 0u);
        if (plainTransfer(request, *access) && !touched.outcome[i]) {
            // The unit's own CHECK CONDITION (the UNIT ATTENTION after the drivers' bus
            // resets among them) or BUSY is its answer, which the driver passes on.
            const bool deviceSaysCheck =
                completed && srbStatus == kSrbStatusError && statusOf(outcome, "scsiStatus") == kScsiStatusCheck;
            const bool deviceSaysBusy =
                completed && srbStatus == kSrbStatusBusy && statusOf(outcome, "scsiStatus") == kScsiStatusBusy;
            const bool abortedAsAsked = touched.abortedOnly[i] && completed && srbStatus == kSrbStatusAborted;
            const bool right = deviceSaysCheck || deviceSaysBusy || abortedAsAsked ||
                               (completed && srbStatus == kSrbStatusSuccess && statusOf(outcome, "scsiStatus") == 0 &&
                                outcome["dataTransferLength"] == length);
            if (!right) {
                const std::string what = touched.abortedOnly[i]
                                             ? ", which only an abort reached: expected SRB status 0x02, or 0x01 with "
                                             : ", which nothing disturbed: expected SRB status 0x01 with ";
                findings.push_back({"wrong-answer", describe(i, request, *access) + what + "SCSI status 0x00 and " +
                                                        std::to_string(length) + " bytes; got " + answerText(outcome)});
            }
        }
        if (access->write || !completed || touched.data[i] ||
            (srbStatus != kSrbStatusSuccess && srbStatus != kSrbStatusDataOverrun))
            continue;
        const std::uint32_t moved = outcome["dataTransferLength"];
        if (moved > length) {
            findings.push_back({"moved-more-than-asked", describe(i, request, *access) + " reported " +
                                                             std::to_string(moved) + " bytes moved into a buffer of " +
                                                             std::to_string(length)});
            continue;
        }
        // Only reads the unit can do whole are compared: past the end of the medium, or
        // beyond the largest transfer the drivers declare, the answer is the driver's choice.
        // A read sent without SRB_FLAGS_DATA_IN asked for no data into its buffer, and one whose
        // CDB names another LUN may have read that unit.
        const bool doable = std::uint64_t{access->lba} + access->blocks <= access->capacity &&
                            length <= kLargestTransfer &&
                            (flagBits(request.value("flags", nlohmann::json::array())) & kSrbFlagsDataIn) != 0 &&
                            !cdbNamesOtherLun(request);
        if (moved == 0 || !outcome.contains("dataHash") || !doable) continue;
        // A board without a residual reports a short transfer as the whole buffer; what came
        // is still the command's blocks, and the rest of the buffer keeps its fill.
        const std::uint32_t came =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(moved, std::uint64_t{access->blocks} * kBlock));
        std::optional<std::vector<std::uint8_t>> expected = shadow.expected(i, *access, came);
        if (!expected) continue;
        expected->resize(length, kUntouchedFill);
        const std::string want = voksim::hex(sim::port::dataHash(*expected), 16);
        if (outcome["dataHash"] != want) {
            findings.push_back(
                {"wrong-data", describe(i, request, *access) + " reported " + std::to_string(moved) +
                                   " bytes read, but its buffer is not what the disk holds: expected data hash " +
                                   want + ", got " + outcome["dataHash"].get<std::string>()});
        }
    }
    for (Finding& finding : tapeFindings(life, report, touched)) findings.push_back(std::move(finding));
    return findings;
}

}  // namespace vokfuzz
