/*
 * Replays the tape commands of a life against a model of each tape and reports where the driver's
 * answers disagree with it. For each tape device of the life, the entry point at the end builds a
 * fresh shadow, which picks out that device's requests, orders them by completion time and applies
 * them one at a time to a list of records and filemarks. Writes change the list; reads are judged
 * against it by status, length and data hash. As soon as the tape's state can no longer be known,
 * the shadow stops without a finding, so later requests to that tape go unjudged.
 */
#include "life_tape_shadow.h"

#include "report.h"
#include "sim/port/data_hash.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vokfuzz {

namespace {

// The limit is inclusive: a transfer of 65536 bytes is still modelled, while a longer one ends the
// following of that tape.
constexpr std::uint32_t kLargestTransfer = 0x10000;
constexpr unsigned kSrbStatusSuccess = 0x01;
constexpr unsigned kScsiStatusCheck = 0x02;

// The report holds statuses as hexadecimal text, and base 16 accepts the 0x prefix, so "0x84"
// gives 132. Text that is no number makes std::stoul throw.
unsigned statusOf(const nlohmann::ordered_json& outcome, const char* field)
{
    return static_cast<unsigned>(std::stoul(outcome[field].get<std::string>(), nullptr, 16));
}

// One entry of the tape: a record (its bytes) or a filemark.
struct Entry {
    bool filemark = false;
    std::vector<std::uint8_t> bytes;
};

// The model of one tape, good for one call of follow: it starts empty and at position 0, as the
// tape of a fresh life does. position_ indexes the entry the next command meets and never exceeds
// entries_.size(); being equal to it means the end of the data.
class TapeShadow {
public:
    TapeShadow(const nlohmann::json& life, const nlohmann::ordered_json& report, const TouchedRequests& touched,
               std::vector<Finding>& findings)
        : life_(life), report_(report), touched_(touched), findings_(findings)
    {}

    void follow(unsigned adapter, unsigned target, unsigned lun)
    {
        const auto& requests = life_["requests"];
        const auto& outcomes = report_["requests"];
        std::vector<std::size_t> mine;
        // Request i and outcome i belong together by index, so the shorter of the two lists sets
        // the bound.
        for (std::size_t i = 0; i < requests.size() && i < outcomes.size(); ++i) {
            const auto& r = requests[i];
            if (r.value("function", nlohmann::json("execute")) == "execute" && r.value("adapter", 0u) == adapter &&
                r["target"] == target && r["lun"] == lun) {
                mine.push_back(i);
            }
        }
        // Requests that never came back end the tape's known history where they were issued.
        std::sort(mine.begin(), mine.end(), [&](std::size_t x, std::size_t y) { return endOf(x) < endOf(y); });
        // A request may start at the very time the one before it ended: after an end at 500, a
        // start at 500 is followed and one at 499 stops the shadow.
        std::int64_t previousEnd = 0;
        for (std::size_t i : mine) {
            const auto& outcome = outcomes[i];
            // One at a time: each given to the driver once the one before it had ended. Where
            // an aborted command left the tape is not known.
            if (!outcome.value("completed", true) || touched_.outcome[i] || touched_.abortedOnly[i] ||
                !outcome.contains("started") || outcome["started"].get<std::int64_t>() < previousEnd) {
                return;
            }
            previousEnd = outcome["time"];
            if (!step(i)) return;
        }
    }

private:
    std::int64_t endOf(std::size_t i) const
    {
        const auto& outcome = report_["requests"][i];
        // The largest value sorts requests that never completed behind those that did, and follow
        // stops at the first of them.
        return outcome.value("completed", true) ? outcome["time"].get<std::int64_t>()
                                                : std::numeric_limits<std::int64_t>::max();
    }

    // Applies one request; false when the shadow can no longer follow the tape.
    bool step(std::size_t i)
    {
        const auto& request = life_["requests"][i];
        const auto& outcome = report_["requests"][i];
        const auto cdb = request.value("cdb", nlohmann::json::array()).get<std::vector<unsigned>>();
        // With unchecked fields the SRB that was sent differs from what the rest of the request
        // says, so its effect cannot be told from here.
        if (cdb.empty() || request.contains("unchecked")) return false;
        // The top two bits are flags (queue frozen, sense data valid) and not part of the status:
        // 0x84 becomes 0x04.
        const unsigned srb = statusOf(outcome, "srbStatus") & 0x3F;
        const bool check = statusOf(outcome, "scsiStatus") == kScsiStatusCheck;
        switch (cdb[0]) {
        case 0x00:
        case 0x03:
        case 0x05:
        case 0x12:
        case 0x1A: return true;  // they ask, they do not move the tape
        case 0x01:  // REWIND
            if (srb == kSrbStatusSuccess) position_ = 0;
            // After a check condition the model keeps its position and goes on; with another
            // failure the position is unknown.
            return srb == kSrbStatusSuccess || check;
        case 0x10:  // WRITE FILEMARKS
            if (srb != kSrbStatusSuccess) return check;
            // Writing on a tape discards what lay beyond that point. With three entries, position
            // 1 and a count of 2, one entry stays, two filemarks follow it and the position
            // becomes 3.
            entries_.resize(position_);
            for (unsigned n = cdb.size() > 4 ? cdb[4] : 0; n > 0; --n) entries_.push_back({true, {}});
            position_ = entries_.size();
            return true;
        case 0x0A: return write(i, request, outcome, cdb, srb, check);
        case 0x08: return read(i, request, outcome, cdb, srb, check);
        // Another command might move or change the tape in ways not modelled here.
        default: return false;
        }
    }

    // The record length in bytes from a six-byte READ or WRITE, high byte first: bytes 0, 2, 0
    // give 512. Nothing is returned for forms whose length counts blocks or which suppress the
    // report of a wrong length.
    static std::optional<std::uint32_t> variableLength(const std::vector<unsigned>& cdb)
    {
        if (cdb.size() != 6 || (cdb[1] & 0x03) != 0) return std::nullopt;  // fixed blocks or SILI
        return cdb[2] << 16 | cdb[3] << 8 | cdb[4];
    }

    // The buffer must be exactly as long as the CDB says and flagged for the right direction;
    // otherwise a short or refused transfer could be the request's own doing and not the driver's.
    static bool plainBuffer(const nlohmann::json& request, std::uint32_t length, const char* direction)
    {
        const auto& flags = request.value("flags", nlohmann::json::array());
        return length > 0 && length <= kLargestTransfer && request.value("length", 0u) == length && flags.is_array() &&
               std::find(flags.begin(), flags.end(), direction) != flags.end();
    }

    bool write(std::size_t i, const nlohmann::json& request, const nlohmann::ordered_json& outcome,
               const std::vector<unsigned>& cdb, unsigned srb, bool check)
    {
        const std::optional<std::uint32_t> length = variableLength(cdb);
        if (!length || !plainBuffer(request, *length, "dataOut")) return false;
        if (srb != kSrbStatusSuccess) {
            // A check condition is an accepted answer: the record is not added and the position
            // stays.
            if (check) return true;
            findings_.push_back(
                {"wrong-answer", describe(i, "WRITE(6)", *length) +
                                     ", which nothing disturbed: expected SRB status 0x01; got SRB status " +
                                     outcome["srbStatus"].get<std::string>()});
            return false;
        }
        Entry record;
        // The data is a counting pattern from the request's start value and wraps at 256: a start
        // of 250 gives 250 to 255, then 0, 1 and so on.
        for (std::uint32_t at = 0; at < *length; ++at)
            record.bytes.push_back(static_cast<std::uint8_t>(request["data"].value("value", 0u) + at));
        entries_.resize(position_);
        entries_.push_back(std::move(record));
        position_ = entries_.size();
        return true;
    }

    bool read(std::size_t i, const nlohmann::json& request, const nlohmann::ordered_json& outcome,
              const std::vector<unsigned>& cdb, unsigned srb, bool check)
    {
        const std::optional<std::uint32_t> length = variableLength(cdb);
        if (!length || !plainBuffer(request, *length, "dataIn")) return false;
        // The pointer stays valid through this method because a read never changes entries_.
        const Entry* entry = position_ < entries_.size() ? &entries_[position_] : nullptr;
        const bool whole = entry && !entry->filemark && entry->bytes.size() == *length;
        if (!whole) {
            // A filemark, the end of the data or a record of another length: the unit says so.
            if (srb == kSrbStatusSuccess) {
                const std::string there = !entry ? "the end of the data"
                                          : entry->filemark
                                              ? "a filemark"
                                              : "a record of " + std::to_string(entry->bytes.size()) + " bytes";
                findings_.push_back({"wrong-answer", describe(i, "READ(6)", *length) +
                                                         " reported SRB_STATUS_SUCCESS, but the tape holds " + there +
                                                         " there"});
                return false;
            }
            // A failure other than a check condition is no finding here, but it leaves the
            // position unknown.
            if (!check) return false;
            // The unit has passed the filemark or the record of another length; at the end of the
            // data there is nothing to pass, so the position stays.
            if (entry) ++position_;
            return true;
        }
        if (srb != kSrbStatusSuccess) {
            if (check) return true;
            findings_.push_back(
                {"wrong-answer", describe(i, "READ(6)", *length) +
                                     " of a whole record, which nothing disturbed: expected SRB status 0x01; got " +
                                     outcome["srbStatus"].get<std::string>()});
            return false;
        }
        ++position_;
        const std::string want = voksim::hex(sim::port::dataHash(entry->bytes), 16);
        // The report carries a hash of the buffer in place of its bytes, so the count and the hash
        // must both match; a missing hash counts as wrong data.
        if (outcome["dataTransferLength"] != *length || !outcome.contains("dataHash") || outcome["dataHash"] != want) {
            findings_.push_back(
                {"wrong-data", describe(i, "READ(6)", *length) + " reported " +
                                   std::to_string(outcome["dataTransferLength"].get<std::uint32_t>()) +
                                   " bytes read, but its buffer is not the record the tape holds: expected data hash " +
                                   want + ", got " + outcome.value("dataHash", std::string("none"))});
            return false;
        }
        return true;
    }

    std::string describe(std::size_t i, const char* command, std::uint32_t length) const
    {
        const auto& request = life_["requests"][i];
        return "request " + std::to_string(i) + " (" + command + " of " + std::to_string(length) +
               " bytes from tape target " + std::to_string(request["target"].get<unsigned>()) + " lun " +
               std::to_string(request["lun"].get<unsigned>()) + ", record " + std::to_string(position_) + ")";
    }

    const nlohmann::json& life_;
    const nlohmann::ordered_json& report_;
    const TouchedRequests& touched_;
    std::vector<Finding>& findings_;
    std::vector<Entry> entries_;
    std::size_t position_ = 0;
};

}  // namespace

std::vector<Finding> tapeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report,
                                  const TouchedRequests& touched)
{
    std::vector<Finding> findings;
    const auto& adapters = life["adapters"];
    for (unsigned a = 0; a < adapters.size(); ++a) {
        for (const auto& device : adapters[a]["devices"]) {
            if (device["type"] != "tape") continue;
            // The adapter's index in the life is the number its requests use in "adapter". All
            // shadows add to the same findings, but share no tape state.
            TapeShadow(life, report, touched, findings).follow(a, device["id"], device["lun"]);
        }
    }
    return findings;
}

}  // namespace vokfuzz
