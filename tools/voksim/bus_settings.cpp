/*
 * Turns JSON objects of a scenario into the option structures of the simulated SCSI bus. Optional
 * keys are looked up with find(), and an absent one leaves the structure's own default standing;
 * finish() is called on each object after its last key has been looked up. readTargetBusSettings
 * hands a nested faults object to readFaults, which uses readPhase and readPoint for named phases
 * and stages, while readOtherInitiator stands on its own.
 */
#include "bus_settings.h"

#include <map>

namespace voksim {

namespace {

// The names offered to choice() come from the map itself, so the accepted names and the ones at()
// can find stay the same when a phase is added.
sim::scsi::BusPhase readPhase(const JsonValue& value)
{
    static const std::map<std::string, sim::scsi::BusPhase> phases = {
        {"dataOut", sim::scsi::BusPhase::DataOut},       {"dataIn", sim::scsi::BusPhase::DataIn},
        {"command", sim::scsi::BusPhase::Command},       {"status", sim::scsi::BusPhase::Status},
        {"messageOut", sim::scsi::BusPhase::MessageOut}, {"messageIn", sim::scsi::BusPhase::MessageIn},
    };
    std::vector<std::string> names;
    for (const auto& [name, phase] : phases) names.push_back(name);
    return phases.at(value.choice(names));
}

// The stage must be given, while afterBytes is optional. Both reservedPhase and dropOffBus use
// this to say where the fault strikes.
sim::scsi::FaultPoint readPoint(JsonObject object)
{
    static const std::map<std::string, sim::scsi::FaultStage> stages = {
        {"selection", sim::scsi::FaultStage::Selection},
        {"command", sim::scsi::FaultStage::Command},
        {"data", sim::scsi::FaultStage::Data},
        {"status", sim::scsi::FaultStage::Status},
        {"commandComplete", sim::scsi::FaultStage::CommandComplete},
    };
    std::vector<std::string> names;
    for (const auto& [name, stage] : stages) names.push_back(name);
    sim::scsi::FaultPoint point;
    point.stage = stages.at(object.at("stage").choice(names));
    if (auto v = object.find("afterBytes"))
        point.afterBytes = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFFFFFu));
    object.finish();
    return point;
}

// Single-value faults are written straight into the result; one with several settings is read into
// a local structure and assigned after its own object is finished. An empty extendedMessage object
// therefore still sets that fault, with its default values.
sim::scsi::TargetFaults readFaults(JsonObject object)
{
    sim::scsi::TargetFaults f;
    if (auto v = object.find("noDevice")) f.noDevice = v->boolean();
    if (auto v = object.find("ignoreSelection")) f.ignoreSelection = v->boolean();
    if (auto v = object.find("reqStuck")) {
        JsonObject stuck = v->object();
        sim::scsi::ReqStuckFault fault;
        fault.phase = readPhase(stuck.at("phase"));
        if (auto i = stuck.find("index")) fault.index = static_cast<std::uint32_t>(i->unsignedInteger(0xFFFFFFFFu));
        stuck.finish();
        f.reqStuck = fault;
    }
    if (auto v = object.find("reservedPhase")) {
        JsonObject reserved = v->object();
        sim::scsi::ReservedPhaseFault fault;
        fault.at = readPoint(reserved.at("at").object());
        if (auto io = reserved.find("withIo")) fault.withIo = io->boolean();
        reserved.finish();
        f.reservedPhase = fault;
    }
    if (auto v = object.find("dropOffBus")) f.dropOffBus = readPoint(v->object());
    // The limit matches the type cast to, 0xFF for one byte and 0xFFFFFFFF for 32 bits, so that
    // the cast drops no bits.
    if (auto v = object.find("statusOverride")) f.statusOverride = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    if (auto v = object.find("extendedMessage")) {
        JsonObject message = v->object();
        sim::scsi::ExtendedMessageFault fault;
        if (auto at = message.find("at")) {
            // With two names on offer, whatever is not afterSelection is beforeData. A third name
            // would need this test changed too, or it would be read as BeforeData.
            fault.at = at->choice({"afterSelection", "beforeData"}) == "afterSelection"
                           ? sim::scsi::ExtendedMessagePoint::AfterSelection
                           : sim::scsi::ExtendedMessagePoint::BeforeData;
        }
        if (auto p = message.find("period")) fault.period = static_cast<std::uint8_t>(p->unsignedInteger(0xFF));
        if (auto o = message.find("offset")) fault.offset = static_cast<std::uint8_t>(o->unsignedInteger(0xFF));
        message.finish();
        f.extendedMessage = fault;
    }
    if (auto v = object.find("ignoreAtn")) f.ignoreAtn = v->boolean();
    if (auto v = object.find("reselectIdXor")) f.reselectIdXor = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    if (auto v = object.find("noCommandComplete")) f.noCommandComplete = v->boolean();
    if (auto v = object.find("stopEarly")) f.stopEarly = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFFFFFu));
    if (auto v = object.find("retryData")) {
        JsonObject retry = v->object();
        sim::scsi::RetryFault fault;
        // Neither offset has a fallback: a retry needs both the point to save at and the point to
        // restore at.
        fault.saveAt = static_cast<std::uint32_t>(retry.at("saveAt").unsignedInteger(0xFFFFFFFFu));
        fault.restoreAt = static_cast<std::uint32_t>(retry.at("restoreAt").unsignedInteger(0xFFFFFFFFu));
        retry.finish();
        f.retryData = fault;
    }
    object.finish();
    return f;
}

}  // namespace

TargetBusSettings readTargetBusSettings(JsonObject object)
{
    TargetBusSettings s;
    sim::scsi::TargetOptions& o = s.options;
    if (auto v = object.find("selectionResponseDelay")) o.selectionResponseDelay = v->durationNs();
    // The one duration here that is given a limit of its own: it applies per byte, so a long
    // transfer multiplies it.
    if (auto v = object.find("dataByteTime")) o.dataByteTime = v->durationNs(kMaxPerByteDurationNs);
    if (auto v = object.find("minDisconnectTime")) o.minDisconnectTime = v->durationNs();
    if (auto v = object.find("disconnectEveryBytes"))
        o.disconnectEveryBytes = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFFFFFu));
    if (auto v = object.find("writeDisconnectEveryBytes")) {
        o.writeDisconnectEveryBytes = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFFFFFu));
    }
    if (auto v = object.find("midTransferReconnectTime")) o.midTransferReconnectTime = v->durationNs();
    if (auto v = object.find("restorePointersOnReselect")) o.restorePointersOnReselect = v->boolean();
    if (auto v = object.find("completeMessageBeforeAtn")) o.completeMessageBeforeAtn = v->boolean();
    if (auto v = object.find("reselectionTimeout")) o.reselectionTimeout = v->durationNs();
    if (auto v = object.find("reselectionRetries"))
        o.reselectionRetries = static_cast<unsigned>(v->unsignedInteger(100));
    // Without this key the faults stay as TargetFaults builds them.
    if (auto v = object.find("faults")) s.faults = readFaults(v->object());
    object.finish();
    return s;
}

// The short keys fill longer-named fields: at sets startAt, hold sets holdTime and pause sets
// pauseBetween. Both ids stop at 7, the highest on an 8-bit SCSI bus.
sim::scsi::OtherInitiatorOptions readOtherInitiator(JsonObject object)
{
    sim::scsi::OtherInitiatorOptions o;
    if (auto v = object.find("id")) o.scsiId = static_cast<unsigned>(v->unsignedInteger(7));
    if (auto v = object.find("target")) o.targetId = static_cast<unsigned>(v->unsignedInteger(7));
    if (auto v = object.find("at")) o.startAt = v->durationNs();
    if (auto v = object.find("attempts")) o.attempts = static_cast<unsigned>(v->unsignedInteger(1000000));
    if (auto v = object.find("hold")) o.holdTime = v->durationNs();
    if (auto v = object.find("pause")) o.pauseBetween = v->durationNs();
    object.finish();
    return o;
}

}  // namespace voksim
