// The host-memory mailbox adapters of a VOK640X scenario.
#include "board_family.h"

#include "sim/boards/v640x/v640x_adapter.h"

namespace voksim {

namespace {

// These converters serve readInto, which casts their result to the field's own type. The limit
// given here is what keeps that cast from cutting off bits, so it must not exceed what the field
// can hold.
auto u8 = [](const JsonValue& v) { return v.unsignedInteger(0xFF); };
auto u32 = [](const JsonValue& v) { return v.unsignedInteger(0xFFFFFFFFu); };
auto count = [](const JsonValue& v) { return v.unsignedInteger(1000000); };
auto flag = [](const JsonValue& v) { return v.boolean(); };
auto duration = [](const JsonValue& v) { return v.durationNs(); };

// Each fault is optional, and one the scenario leaves out keeps the default of V640xFaults. The
// object is checked off with finish() once all names have been looked up, so new faults are read
// above that call.
sim::boards::V640xFaults readFaults(JsonObject object)
{
    sim::boards::V640xFaults f;
    readInto(object, "neverReadyAfterSoftReset", f.neverReadyAfterSoftReset, flag);
    readInto(object, "noResetOkAfterSoftReset", f.noResetOkAfterSoftReset, flag);
    readInto(object, "neverReadyAfterHardReset", f.neverReadyAfterHardReset, flag);
    readInto(object, "commandPortStuckBusy", f.commandPortStuckBusy, flag);
    readInto(object, "noReplyByte", f.noReplyByte, flag);
    readInto(object, "ignoreStart", f.ignoreStart, flag);
    readInto(object, "slotConfigNeverReady", f.slotConfigNeverReady, flag);
    readInto(object, "zeroCcbAddress", f.zeroCcbAddress, count);
    readInto(object, "untranslatableCcbAddress", f.untranslatableCcbAddress, count);
    readInto(object, "untranslatableAddress", f.untranslatableAddress, u32);
    readInto(object, "bogusCode", f.bogusCode, count);
    readInto(object, "bogusCodeValue", f.bogusCodeValue, u8);
    readInto(object, "duplicateCompletion", f.duplicateCompletion, count);
    readInto(object, "completedDespiteStatus", f.completedDespiteStatus, count);
    readInto(object, "commandCompleteWithMbi", f.commandCompleteWithMbi, count);
    readInto(object, "holdCompletions", f.holdCompletions, count);
    readInto(object, "abortLosesCommand", f.abortLosesCommand, flag);
    readInto(object, "abortArrivesLate", f.abortArrivesLate, flag);
    // Slots are numbered 0 to 3 and kept in the order written, repeats included.
    if (auto v = object.find("incomingSlots")) {
        for (const JsonValue& slot : v->array())
            f.incomingSlots.push_back(static_cast<unsigned>(slot.unsignedInteger(3)));
    }
    // The injection reader is shared with the other mailbox family; the template argument selects
    // this adapter's own fault type.
    if (auto v = object.find("hostStatus"))
        f.hostStatus = readHostStatusInjections<sim::boards::V640xHostStatusFault>(*v);
    if (auto v = object.find("scsiResetAt")) f.scsiResetAt = v->durationNs();
    object.finish();
    return f;
}

// Builds one adapter's config on top of the defaults. Checks here concern single fields; clashes
// between adapters are found later, through the places given in readV640xFamily.
sim::boards::V640xConfig readConfig(JsonObject object, std::size_t index)
{
    sim::boards::V640xConfig c;
    c.name = "adapter" + std::to_string(index);
    if (auto v = object.find("port")) {
        // The limit only bounds the number; the table decides. 0x331 passes the limit but is not
        // in the table, so it is refused with the list of ports.
        c.basePort = static_cast<std::uint32_t>(v->unsignedInteger(0x3FF));
        static const std::uint32_t ports[] = {0x330, 0x334, 0x234, 0x134, 0x130, 0x230};
        if (std::find(std::begin(ports), std::end(ports), c.basePort) == std::end(ports)) {
            v->fail("the adapter answers at 0x330, 0x334, 0x234, 0x134, 0x130 or 0x230");
        }
    }
    if (auto v = object.find("slot")) {
        // The limit takes care of slots above 15, so 0 is the only value left to refuse.
        c.slot = static_cast<unsigned>(v->unsignedInteger(15));
        if (c.slot == 0) v->fail("EISA slots are 1 to 15");
    }
    if (auto v = object.find("product")) {
        c.product = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
        if (c.product != 0x31 && c.product != 0x39) v->fail("the product byte is 0x31 (caching board) or 0x39");
    }
    if (auto v = object.find("configurationByte"))
        c.configurationByte = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    // Level, channel and the two masks are separate settings; none is worked out from another
    // here.
    readInto(object, "interruptLevel", c.interruptLevel, [](const JsonValue& v) { return v.unsignedInteger(15); });
    readInto(object, "dmaChannel", c.dmaChannel, [](const JsonValue& v) { return v.unsignedInteger(7); });
    if (auto v = object.find("dmaMask")) c.dmaChannelMask = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    if (auto v = object.find("interruptMask")) c.interruptMask = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    readInto(object, "scsiId", c.scsiId, [](const JsonValue& v) { return v.unsignedInteger(7); });
    readInto(object, "cacheBlocks", c.cacheBlocks, u32);
    if (auto v = object.find("incomingFill")) {
        // Everything but "firstFree" becomes InTurn, which is right only while choice() is given
        // these two words. A third word needs its own branch here and in describe().
        c.incomingFill = v->choice({"inTurn", "firstFree"}) == "firstFree" ? sim::boards::V640xIncomingFill::FirstFree
                                                                           : sim::boards::V640xIncomingFill::InTurn;
    }
    readInto(object, "softResetTime", c.softResetTime, duration);
    readInto(object, "hardResetTime", c.hardResetTime, duration);
    readInto(object, "mailboxSetupTime", c.mailboxSetupTime, duration);
    // The nested object has its own reader and its own finish(), apart from the adapter's fields.
    if (auto v = object.find("faults")) c.faults = readFaults(v->object());
    object.finish();
    return c;
}

// Reports the values in force, so a port or slot the scenario left out shows its default.
Json describe(const sim::boards::V640xConfig& c)
{
    // Turns the enum back into the word the scenario uses, so the report can be read against it.
    const char* fill = c.incomingFill == sim::boards::V640xIncomingFill::FirstFree ? "firstFree" : "inTurn";
    return Json{{"adapter", "VOK640X"},
                {"port", hex(c.basePort)},
                {"slot", c.slot},
                {"product", hex(c.product, 2)},
                {"interruptLevel", c.interruptLevel},
                {"scsiId", c.scsiId},
                {"incomingFill", fill}};
}

}  // namespace

// Only what is particular to this adapter is written here: how to read, describe and place it,
// which config fields hold its interrupt level and SCSI id, and two event names. The shared
// BoardFamily template gets these as plain functions, so they must work from the config alone.
std::unique_ptr<FamilySystem> readV640xFamily(const Scenario& scenario)
{
    return std::make_unique<BoardFamily<sim::boards::V640xAdapter, sim::boards::V640xConfig>>(
        scenario,
        BoardTraits<sim::boards::V640xConfig>{
            readConfig, describe, [](const sim::boards::V640xConfig& c) { return c.interruptLevel; },
            [](const sim::boards::V640xConfig& c) { return static_cast<unsigned>(c.scsiId); },
            [](const sim::boards::V640xConfig& c) {
                // An adapter claims two places, and sharing either one is enough for a clash.
                // Ports 0x330 and 0x334 differ, but if both adapters are in slot 1, readFamily
                // refuses the second. Two adapters that leave out the port also clash, since both
                // take the default.
                return std::vector<std::string>{"port " + hex(c.basePort), "EISA slot " + std::to_string(c.slot)};
            },
            MailboxEvents{"mailbox-taken", "mailbox-posted"}});
}

}  // namespace voksim
