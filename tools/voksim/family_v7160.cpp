// The register-mailbox adapters of a vok7160 scenario.
#include "board_family.h"

#include "sim/boards/v7160/rel402x_adapter.h"

namespace voksim {

namespace {

// Faults left out keep the defaults of Rel402xFaults. Nested objects are finished on their own
// before the outer one.
sim::boards::Rel402xFaults readFaults(JsonObject object)
{
    sim::boards::Rel402xFaults f;
    readInto(object, "neverReady", f.neverReady, [](const JsonValue& v) { return v.boolean(); });
    readInto(object, "resetOkMissing", f.resetOkMissing, [](const JsonValue& v) { return v.boolean(); });
    // The key's presence is what sets this fault: an empty object still assigns it, with the
    // default start count and duration, while leaving the key out does not touch it.
    if (auto v = object.find("stuckCommandPort")) {
        JsonObject stuck = v->object();
        sim::boards::Rel402xStuckCommandPort port;
        readInto(stuck, "afterStarts", port.afterStarts, [](const JsonValue& x) { return x.unsignedInteger(1000000); });
        readInto(stuck, "duration", port.duration, [](const JsonValue& x) { return x.durationNs(); });
        stuck.finish();
        f.stuckCommandPort = port;
    }
    if (auto v = object.find("mailboxStuckAfterStarts"))
        f.mailboxStuckAfterStarts = static_cast<unsigned>(v->unsignedInteger(1000000));
    // Both fields of an entry are optional, and an entry with neither is still added with default
    // values. The list therefore keeps the length and order of the scenario's.
    if (auto v = object.find("garbledEntries")) {
        for (const JsonValue& item : v->array()) {
            JsonObject entry = item.object();
            sim::boards::Rel402xGarbledEntry garbled;
            if (auto s = entry.find("status")) garbled.status = static_cast<std::uint8_t>(s->unsignedInteger(0xFF));
            if (auto a = entry.find("address"))
                garbled.address = static_cast<std::uint32_t>(a->unsignedInteger(0xFFFFFFFFu));
            entry.finish();
            f.garbledEntries.push_back(garbled);
        }
    }
    if (auto v = object.find("hostStatuses")) {
        f.hostStatuses = readHostStatusInjections<sim::boards::Rel402xInjectedHostStatus>(*v);
    }
    if (auto v = object.find("residualOverride"))
        f.residualOverride = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFFFFFu));
    readInto(object, "commandCompleteWithNextPost", f.commandCompleteWithNextPost,
             [](const JsonValue& v) { return v.boolean(); });
    // Times are kept in the order written, neither sorted nor merged; the same goes for the
    // spurious interrupts below.
    if (auto v = object.find("scsiBusResetsAt")) {
        for (const JsonValue& item : v->array()) f.scsiBusResetsAt.push_back(item.durationNs());
    }
    if (auto v = object.find("spuriousInterruptsAt")) {
        for (const JsonValue& item : v->array()) f.spuriousInterruptsAt.push_back(item.durationNs());
    }
    object.finish();
    return f;
}

// Reads one adapter's config on top of the defaults. There is no field for the interrupt level or
// the SCSI id, because both are taken from jumper2 in readV7160Family.
sim::boards::Rel402xConfig readConfig(JsonObject object, std::size_t index)
{
    sim::boards::Rel402xConfig c;
    c.name = "adapter" + std::to_string(index);
    if (auto v = object.find("slot")) {
        // The setting is the slot's base address, not its number: 0x2000 is accepted and 2 is
        // refused. The wide limit lets a value such as 0x5000 reach the message that lists the
        // four choices.
        c.slotBase = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFF));
        if (c.slotBase != 0x1000 && c.slotBase != 0x2000 && c.slotBase != 0x3000 && c.slotBase != 0x4000) {
            v->fail("the slot base is 0x1000, 0x2000, 0x3000 or 0x4000");
        }
    }
    readInto(object, "jumper1", c.jumper1, [](const JsonValue& v) { return v.unsignedInteger(0xFF); });
    readInto(object, "jumper2", c.jumper2, [](const JsonValue& v) { return v.unsignedInteger(0xFF); });
    // Reads straight into the config, so a part left out keeps its default while the others
    // change.
    if (auto v = object.find("powerOnMailbox")) {
        JsonObject m = v->object();
        readInto(m, "mboAddress", c.powerOnMailbox.mboAddress,
                 [](const JsonValue& x) { return x.unsignedInteger(0xFFFFFFFFu); });
        readInto(m, "mboStatus", c.powerOnMailbox.mboStatus,
                 [](const JsonValue& x) { return x.unsignedInteger(0xFF); });
        readInto(m, "mbiAddress", c.powerOnMailbox.mbiAddress,
                 [](const JsonValue& x) { return x.unsignedInteger(0xFFFFFFFFu); });
        readInto(m, "mbiStatus", c.powerOnMailbox.mbiStatus,
                 [](const JsonValue& x) { return x.unsignedInteger(0xFF); });
        m.finish();
    }
    if (auto v = object.find("faults")) c.faults = readFaults(v->object());
    object.finish();
    return c;
}

// Shows the jumper bytes as set. The interrupt level and SCSI id are not listed separately, though
// both can be worked out from jumper2.
Json describe(const sim::boards::Rel402xConfig& c)
{
    return Json{{"adapter", "vok7160"},
                {"slot", hex(c.slotBase)},
                {"jumper1", hex(c.jumper1, 2)},
                {"jumper2", hex(c.jumper2, 2)}};
}

}  // namespace

// Hands the shared BoardFamily template what is particular to this adapter. The slot base is its
// only place, so two adapters clash exactly when their bases are equal.
std::unique_ptr<FamilySystem> readV7160Family(const Scenario& scenario)
{
    return std::make_unique<BoardFamily<sim::boards::Rel402xAdapter, sim::boards::Rel402xConfig>>(
        scenario,
        BoardTraits<sim::boards::Rel402xConfig>{
            readConfig, describe,
            [](const sim::boards::Rel402xConfig& c) {
                static const unsigned levels[] = {10, 11, 12, 15};
                // The top two bits of the jumper byte index the table, and the mask keeps the
                // index within its four entries. The lowest three bits are the SCSI id. With
                // jumper2 at 0x87, the shift gives 2 and so level 12, and the id is 7.
                return levels[(c.jumper2 >> 6) & 3];
            },
            [](const sim::boards::Rel402xConfig& c) { return static_cast<unsigned>(c.jumper2 & 0x07); },
            [](const sim::boards::Rel402xConfig& c) { return std::vector<std::string>{"slot " + hex(c.slotBase)}; },
            MailboxEvents{"command-start", "mbi-post"}});
}

}  // namespace voksim
