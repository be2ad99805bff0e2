// The host-memory mailbox adapters of a VOK640X life: where they answer, how slow their
// firmware is, which incoming entry it fills, and how it misuses the incoming mailboxes.
#include "life_hardware.h"
#include "life_values.h"

namespace vokfuzz {

namespace {

// Counts for the faults that strike the next n posts: mostly none, and none for a used-up
// input.
unsigned decodeCount(ByteReader& in) { return in.chance(56) ? 1 + in.below(4) : 0; }

nlohmann::json decodeFaults(ByteReader& in)
{
    nlohmann::json f = nlohmann::json::object();
    // A soft reset that fails is survived (the driver falls back on the hard reset). A hard
    // reset that fails leaves the adapter dead from the first bus reset or time-out on, and
    // (with a failing soft reset) from the start: the driver must still come through.
    if (in.chance(8)) f["neverReadyAfterSoftReset"] = true;
    if (in.chance(8)) f["noResetOkAfterSoftReset"] = true;
    if (in.chance(6)) f["neverReadyAfterHardReset"] = true;
    if (in.chance(3)) f["commandPortStuckBusy"] = true;
    if (in.chance(3)) f["noReplyByte"] = true;
    if (in.chance(3)) f["slotConfigNeverReady"] = true;
    if (in.chance(6)) f["ignoreStart"] = true;
    for (const char* count : {"zeroCcbAddress", "untranslatableCcbAddress", "bogusCode", "duplicateCompletion",
                              "completedDespiteStatus", "commandCompleteWithMbi", "holdCompletions"}) {
        if (unsigned n = decodeCount(in)) f[count] = n;
    }
    if (f.contains("bogusCode")) f["bogusCodeValue"] = in.pick({0x05, 0x07, 0x80, 0xFF});
    if (in.chance(40)) {
        nlohmann::json slots = nlohmann::json::array();
        for (unsigned i = 1 + in.below(6); i > 0; --i) slots.push_back(in.below(4));
        f["incomingSlots"] = slots;
    }
    if (in.chance(24)) f["abortLosesCommand"] = true;
    if (in.chance(24)) f["abortArrivesLate"] = true;
    if (in.chance(40)) {
        static const unsigned statuses[] = {0x00, 0x01, 0x11, 0x12, 0x13, 0x14, 0x15, 0x18, 0x1A, 0x1B, 0xFF};
        nlohmann::json list = nlohmann::json::array();
        for (unsigned i = 1 + in.below(2); i > 0; --i) {
            list.push_back({{"target", in.below(8)}, {"hostStatus", in.pick(statuses)}, {"count", 1 + in.below(3)}});
        }
        f["hostStatus"] = list;
    }
    if (in.chance(24)) f["scsiResetAt"] = durationText(decodeMoment(in));
    return f;
}

// The bit of the configuration reply that names an interrupt level.
unsigned interruptBit(unsigned level) { return 1u << (level - 9); }

}  // namespace

nlohmann::json decodeV640xBoard(ByteReader& in, unsigned placement)
{
    static const unsigned ports[] = {0x330, 0x334, 0x234, 0x134, 0x130, 0x230};
    static const unsigned levels[] = {9, 10, 11, 12, 14, 15};
    nlohmann::json board;
    board["port"] = ports[placement % 6];
    board["slot"] = 1 + placement % 15;
    board["product"] = in.chance(128) ? 0x31 : 0x39;
    const unsigned level = in.chance(32) ? in.pick(levels) : 11;
    if (level != 11) board["interruptLevel"] = level;
    if (in.chance(16)) board["scsiId"] = in.below(8);
    // The slot configuration byte, and a configuration reply that names the board's own DMA
    // channel among others and its own interrupt. (A reply that names no interrupt, or
    // several, leaves a board whose interrupt the driver may not be listening to.)
    if (in.chance(6)) board["configurationByte"] = in.byte();
    const unsigned channel = in.chance(24) ? in.below(8) : 5;
    if (channel != 5) board["dmaChannel"] = channel;
    static const unsigned extraBits[] = {0x00u, 0x01u, 0x20u, 0x80u, 0xFFu};
    if (in.chance(16)) board["dmaMask"] = (1u << channel) | in.pick(extraBits);
    if (in.chance(16)) board["interruptMask"] = interruptBit(level);
    if (board["product"] == 0x31 && in.chance(128)) board["cacheBlocks"] = in.pick({1u, 8u, 64u, 300u});
    if (in.chance(32))
        board["softResetTime"] =
            durationText(in.pick({kMillisecondNs, 100 * kMillisecondNs, 1900 * kMillisecondNs, 2500 * kMillisecondNs}));
    // Below the half second the driver waits: a slower hard reset would never succeed.
    if (in.chance(32))
        board["hardResetTime"] = durationText(in.pick({kMillisecondNs, 300 * kMillisecondNs, 480 * kMillisecondNs}));
    if (in.chance(32))
        board["mailboxSetupTime"] = durationText(in.pick({kMillisecondNs, 50 * kMillisecondNs, 240 * kMillisecondNs}));
    // Both fill orders of the incoming entries, half the lives each.
    if (in.chance(128)) board["incomingFill"] = "firstFree";
    board["faults"] = decodeFaults(in);
    return board;
}

}  // namespace vokfuzz
