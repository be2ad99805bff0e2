// The 5380 boards of a vok520x life and the protocol faults of their targets.
#include "life_hardware.h"
#include "life_values.h"

namespace vokfuzz {

namespace {

const char* const kPhases[] = {"command", "dataIn", "dataOut", "status", "messageIn", "messageOut"};
const char* const kStages[] = {"selection", "command", "data", "status", "commandComplete"};

// Only the data stage carries a byte count: 0, 128, 256 or 384 plus 0 to 2, so the fault lands on
// a 128-byte boundary or just past one.
nlohmann::json decodeFaultPoint(ByteReader& in)
{
    nlohmann::json point = {{"stage", in.pick(kStages)}};
    if (point["stage"] == "data") point["afterBytes"] = in.below(4) * 128 + in.below(3);
    return point;
}

// At most one protocol fault per target, most targets none: a fault on every command of a
// target is already a hard life.
nlohmann::json decodeTargetFaults(ByteReader& in)
{
    // Twelve of the 24 values choose a fault. One byte modulo 24 gives 0 to 11 for 132 of its 256
    // values, and decodeV520xTargetBus gets here for only 96 in 256 targets.
    switch (in.below(24)) {
    case 0: return {{"noDevice", true}};
    case 1: return {{"ignoreSelection", true}};
    case 2: return {{"reqStuck", {{"phase", in.pick(kPhases)}, {"index", in.below(3)}}}};
    case 3: return {{"reservedPhase", {{"at", decodeFaultPoint(in)}, {"withIo", in.chance(128)}}}};
    case 4: return {{"dropOffBus", decodeFaultPoint(in)}};
    case 5: return {{"statusOverride", in.pick({0x00, 0x02, 0x08, 0x18, 0x22, 0xFF})}};
    case 6: {
        static const char* const points[] = {"afterSelection", "beforeData"};
        return {{"extendedMessage", {{"at", in.pick(points)}, {"period", in.byte()}, {"offset", in.byte()}}}};
    }
    case 7: return {{"ignoreAtn", true}};
    case 8: return {{"reselectIdXor", in.pick({0x80, 0x01, 0x81, 0x40, 0xFF})}};
    case 9: return {{"noCommandComplete", true}};
    case 10: return {{"stopEarly", in.below(3) * 128 + in.below(2) * 17}};
    case 11: {
        // Held in a variable because both offsets need it: restoreAt is 1, 101 or 201 bytes
        // further on, so with saveAt 128 it is 129, 229 or 329 and there is always data to go back
        // over.
        const unsigned saveAt = in.below(4) * 128;
        return {{"retryData", {{"saveAt", saveAt}, {"restoreAt", saveAt + 1 + in.below(3) * 100}}}};
    }
    // Becomes a JSON null, which the caller tests for so as to write no `faults` key.
    default: return nullptr;
    }
}

}  // namespace

nlohmann::json decodeV520xBoard(ByteReader& in, unsigned placement)
{
    static const unsigned windows[] = {0xC8000, 0xCC000, 0xD8000, 0xDC000};
    nlohmann::json board;
    board["window"] = windows[placement % 4];
    unsigned kind = 1 + in.below(4);
    board["kind"] = kind;
    // Left out, the id counts as 7 when decodeDevices keeps its units off the board's id.
    if (in.chance(32)) board["scsiId"] = in.below(8);
    // Kinds 2 and 3 take a setting of 0 to 3, kinds 1 and 4 one of 0 to 7.
    if (in.chance(32)) board["interruptSelect"] = kind == 2 || kind == 3 ? in.below(4) : in.below(8);
    // The ROM's family, variant and model bytes, as another board (or none) would hold them.
    if (in.chance(24)) board["family"] = in.byte();
    if (in.chance(24)) board["variant"] = in.byte();
    if (in.chance(16)) board["model"] = in.pick({"51-3", "51-2", "00-0", "\x7f\x7f\x7f\x7f", "    "});
    if (in.chance(24)) {
        // This id may clash with the board or a target, as the devices are not decoded yet;
        // separateOtherInitiators settles it afterwards.
        nlohmann::json other = {{"id", in.below(8)},
                                {"target", in.below(8)},
                                {"at", durationText(decodeMoment(in))},
                                {"attempts", 1 + in.below(3)},
                                {"hold", durationText(decodeDelay(in))},
                                {"pause", durationText(decodeDelay(in))}};
        board["otherInitiators"] = nlohmann::json::array({other});
    }
    return board;
}

nlohmann::json decodeV520xTargetBus(ByteReader& in)
{
    // A used-up input also ends here, so such a target keeps the default bus.
    if (!in.chance(96)) return nullptr;
    nlohmann::json bus;
    if (in.chance(48)) bus["selectionResponseDelay"] = durationText(decodeDelay(in));
    if (in.chance(32)) bus["dataByteTime"] = durationText(in.pick({100, 250, 2000, 20000}));
    if (in.chance(64)) bus["minDisconnectTime"] = durationText(decodeDelay(in));
    // 100 is the one choice that is not a multiple of 128, so its disconnects fall at uneven
    // offsets.
    if (in.chance(96)) bus["disconnectEveryBytes"] = in.pick({128u, 512u, 1024u, 4096u, 100u});
    if (in.chance(48)) bus["midTransferReconnectTime"] = durationText(decodeDelay(in));
    if (in.chance(64)) bus["restorePointersOnReselect"] = true;
    if (in.chance(48)) bus["completeMessageBeforeAtn"] = true;
    if (in.chance(48)) bus["reselectionTimeout"] = durationText(decodeDelay(in));
    if (in.chance(48)) bus["reselectionRetries"] = in.below(4);
    nlohmann::json faults = decodeTargetFaults(in);
    if (!faults.is_null()) bus["faults"] = faults;
    return bus;
}

// Call it once board["devices"] is filled in, since the ids to avoid are read from there.
void separateOtherInitiators(nlohmann::json& board, unsigned adapterId)
{
    if (!board.contains("otherInitiators")) return;
    // One bit per id, so every id must be 0 to 7.
    std::uint8_t taken = static_cast<std::uint8_t>(1u << adapterId);
    for (const auto& device : board["devices"]) taken |= static_cast<std::uint8_t>(1u << device["id"].get<unsigned>());
    for (auto& other : board["otherInitiators"]) {
        unsigned id = other["id"];
        // Adding 7 modulo 8 steps down one id, from 0 round to 7. With the board on 7 and a disk
        // on 0, an initiator on 0 tries 7 and settles on 6.
        for (unsigned tries = 0; tries < 8 && (taken & (1u << id)) != 0; ++tries) id = (id + 7) % 8;
        if ((taken & (1u << id)) != 0) {
            // Erasing destroys the array this loop walks, so it must return at once.
            board.erase("otherInitiators");  // every id is taken
            return;
        }
        other["id"] = id;
        // Keeps a later initiator in the list off the id just given.
        taken |= static_cast<std::uint8_t>(1u << id);
    }
}

}  // namespace vokfuzz
