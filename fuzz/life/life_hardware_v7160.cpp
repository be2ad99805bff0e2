// The register-mailbox adapters of a vok7160 life: jumpers, what the mailbox registers hold
// at power-on, and a firmware that is slow, stuck for a while or posts garbled entries.
#include "life_hardware.h"
#include "life_values.h"

namespace vokfuzz {

namespace {

nlohmann::json decodeFaults(ByteReader& in)
{
    nlohmann::json f = nlohmann::json::object();
    // A board that never becomes ready (or never reports its reset) fails its
    // initialisation; the port driver then refuses its requests itself.
    if (in.chance(3)) f["neverReady"] = true;
    if (in.chance(3)) f["resetOkMissing"] = true;
    // Stuck ports and mailboxes end with the next soft reset, so every request still ends.
    if (in.chance(32)) {
        nlohmann::json stuck = {{"afterStarts", in.below(4)}};
        if (in.chance(160)) stuck["duration"] = durationText(decodeDelay(in));
        f["stuckCommandPort"] = stuck;
    }
    if (in.chance(32)) f["mailboxStuckAfterStarts"] = in.below(4);
    if (in.chance(40)) {
        static const unsigned statuses[] = {0, 1, 2, 3, 4, 5, 0x80, 0xFF};
        static const unsigned addresses[] = {0, 0x10, 0xFFFFF000, 0x00100000};
        nlohmann::json list = nlohmann::json::array();
        for (unsigned i = 1 + in.below(3); i > 0; --i) {
            nlohmann::json entry = nlohmann::json::object();
            if (in.chance(160)) entry["status"] = in.pick(statuses);
            if (in.chance(128)) entry["address"] = in.pick(addresses);
            list.push_back(entry);
        }
        f["garbledEntries"] = list;
    }
    if (in.chance(40)) {
        static const unsigned statuses[] = {0x00, 0x01, 0x11, 0x12, 0x13, 0x14, 0x15, 0x18, 0x1A, 0x1B, 0xFF};
        nlohmann::json list = nlohmann::json::array();
        for (unsigned i = 1 + in.below(2); i > 0; --i) {
            list.push_back({{"target", in.below(8)}, {"hostStatus", in.pick(statuses)}, {"count", 1 + in.below(3)}});
        }
        f["hostStatuses"] = list;
    }
    if (in.chance(24)) f["residualOverride"] = in.pick({0u, 1u, 0x200u, 0xFFFFFFFFu});
    if (in.chance(24)) f["commandCompleteWithNextPost"] = true;
    if (in.chance(24)) f["scsiBusResetsAt"] = nlohmann::json::array({durationText(decodeMoment(in))});
    if (in.chance(32)) {
        nlohmann::json times = nlohmann::json::array();
        for (unsigned i = 1 + in.below(3); i > 0; --i) times.push_back(durationText(decodeMoment(in)));
        f["spuriousInterruptsAt"] = times;
    }
    return f;
}

}  // namespace

nlohmann::json decodeV7160Board(ByteReader& in, unsigned placement)
{
    static const unsigned slots[] = {0x1000, 0x2000, 0x3000, 0x4000};
    nlohmann::json board;
    board["slot"] = slots[placement % 4];
    // Bits 2..0 of the first jumper choose the command port; 6 and 7 choose none.
    unsigned port = in.chance(6) ? 6 + in.below(2) : placement % 6;
    board["jumper1"] = (in.byte() & 0xF8) | port;
    if (in.chance(48)) board["jumper2"] = in.byte();
    if (in.chance(16)) {
        board["powerOnMailbox"] = {
            {"mboAddress", in.dword()}, {"mboStatus", in.byte()}, {"mbiAddress", in.dword()}, {"mbiStatus", in.byte()}};
    }
    board["faults"] = decodeFaults(in);
    // A board the driver passes over still raises its interrupt for a SCSI bus reset and
    // holds it until acknowledged; on a level it shares with a board that is served, no
    // driver can end that storm.
    if (port >= 6) board["faults"].erase("scsiBusResetsAt");
    return board;
}

}  // namespace vokfuzz
