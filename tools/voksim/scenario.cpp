/*
 * Turns a parsed scenario document into a Scenario, refusing bad input with an error that names
 * its place in the document. readScenario walks the top level and hands nested objects to the read
 * functions, which look up their fields and then call finish(). An optional field that is absent
 * leaves the default its struct was made with. Adapters, family and run limit are read before the
 * requests, which are checked against them. Checks that span several entries run once the whole
 * list is there: shared addresses and images after the adapters, abort order after the requests.
 */
#include "scenario.h"

#include "image_places.h"
#include "issue_order.h"
#include "printable_text.h"

#include <array>
#include <limits>
#include <map>
#include <utility>

namespace voksim {

namespace {

// The scenario's "driver" names each family by its driver's name.
constexpr std::array<std::pair<Family, const char*>, 3> kDriverNames = {{
    {Family::V520x, "vok520x"},
    {Family::V640x, "VOK640X"},
    {Family::V7160, "vok7160"},
}};

}  // namespace

// kDriverNames serves both ways: here for family to name, in readScenario for name to family, so a
// new family needs a row there and a larger array size. "?" is returned for a value without a row,
// so the result is not null.
const char* familyDriverName(Family family)
{
    for (const auto& [each, name] : kDriverNames) {
        if (each == family) return name;
    }
    return "?";
}

// Gives the same words that "build" accepts in a scenario; a value other than Host reads as
// "image".
const char* buildName(Build build) { return build == Build::Host ? "host" : "image"; }

namespace {

// Bounds of the fields whose range is narrower than their type's.
constexpr std::uint64_t kMaxPhysicalAddress = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxCapacityBlocks = 0xFFFFFFFFu;  // READ CAPACITY reports 32 bits
constexpr std::uint64_t kMaxInterruptLevel = 255;
// The highest id, not the number of ids, hence the minus one.
constexpr std::uint64_t kMaxInitiatorId = kBusIds - 1;
constexpr std::uint64_t kMaxBusesPerInterface = 8;
// The last byte offset within a 4096-byte page.
constexpr std::uint64_t kMaxOffsetInPage = 4095;
constexpr std::uint64_t kMaxResetsPerTimeout = 16;
constexpr std::uint64_t kMaxGuardBytes = 1u << 20;
constexpr std::uint64_t kMaxSenseKey = 0x0F;
constexpr std::uint64_t kMaxFaultCount = 1000000;  // commands a unit fault applies to
// A coarse cap on the number as read; readRequest then demands an index below the request's own.
constexpr std::uint64_t kMaxRequestIndex = 1000000;  // a request named by another
constexpr std::uint64_t kMaxAdapterIndex = 64;
// 16 * 1048576 = 16777216 bytes. readData allocates a buffer of the request's length for a
// pattern, so this also bounds that allocation.
constexpr std::uint64_t kMaxTransferLength = 16u << 20;

// The number in `value`, which must fit T, or `maximum` where the field allows less.
template <typename T>
T unsignedAs(const JsonValue& value, std::uint64_t maximum = std::numeric_limits<T>::max())
{
    // The range is checked before the cast, so the cast loses nothing as long as `maximum` fits T.
    // A caller passing 300 for a UCHAR would let 256 through and get 0.
    return static_cast<T>(value.unsignedInteger(maximum));
}

sim::Placement readPlacement(const JsonValue& value)
{
    return value.choice({"contiguous", "scattered"}) == "scattered" ? sim::Placement::Scattered
                                                                    : sim::Placement::Contiguous;
}

// All three fields are required: at() is used for those, find() for optional ones. "start" is held
// to 32 bits although QuadPart has 64.
ACCESS_RANGE readAccessRange(JsonObject object)
{
    ACCESS_RANGE range{};
    range.RangeStart.QuadPart = unsignedAs<LONGLONG>(object.at("start"), kMaxPhysicalAddress);
    range.RangeLength = unsignedAs<ULONG>(object.at("length"));
    range.RangeInMemory = object.at("inMemory").boolean() ? TRUE : FALSE;
    object.finish();
    return range;
}

// A field left out stays as SuppliedConfiguration makes it, so a scenario can supply the interrupt
// level alone and leave the initiator id and the access range untouched.
sim::port::SuppliedConfiguration readSupplied(JsonObject object)
{
    sim::port::SuppliedConfiguration supplied;
    if (auto v = object.find("interruptLevel")) supplied.busInterruptLevel = unsignedAs<ULONG>(*v, kMaxInterruptLevel);
    if (auto v = object.find("initiatorId")) supplied.initiatorBusId = unsignedAs<UCHAR>(*v, kMaxInitiatorId);
    if (auto v = object.find("accessRange")) supplied.accessRange = readAccessRange(v->object());
    if (auto v = object.find("interruptMode")) {
        supplied.interruptMode = v->choice({"latched", "level"}) == "latched" ? Latched : LevelSensitive;
    }
    object.finish();
    return supplied;
}

// Limited only by the width of a UCHAR: target 9 is accepted here, while readRequest refuses it
// for a request.
sim::port::LogicalUnitAddress readLogicalUnitAddress(JsonObject object)
{
    sim::port::LogicalUnitAddress address;
    address.pathId = unsignedAs<UCHAR>(object.at("path"));
    address.targetId = unsignedAs<UCHAR>(object.at("target"));
    address.lun = unsignedAs<UCHAR>(object.at("lun"));
    object.finish();
    return address;
}

// Writes into the caller's settings instead of returning a new set, so that naming one of the two
// limits leaves the other at its default. Zero is refused for both.
void readWatchdog(JsonObject object, sim::port::PortSettings& port)
{
    if (auto v = object.find("time")) {
        port.watchdogSimulatedTime = v->durationNs();
        if (port.watchdogSimulatedTime <= 0) v->fail("the watchdog's time must be a positive duration");
    }
    if (auto v = object.find("accesses")) {
        port.watchdogAccesses = v->unsignedInteger();
        if (port.watchdogAccesses == 0) v->fail("the watchdog's access budget must be at least 1");
    }
    object.finish();
}

// Starts from the PortSettings defaults and overwrites what the scenario names. The list fields
// are appended in document order, and the ones that count in words instead of true and false, such
// as "completeAll", are turned into a flag here.
sim::port::PortSettings readPort(JsonObject object)
{
    sim::port::PortSettings port;
    if (auto v = object.find("buses")) port.busesPerInterface = unsignedAs<unsigned>(*v, kMaxBusesPerInterface);
    if (auto v = object.find("extensionPlacement")) port.extensionPlacement = readPlacement(*v);
    if (auto v = object.find("uncachedExtensionFails")) port.uncachedExtensionFails = v->boolean();
    if (auto v = object.find("uncachedOffsetInPage"))
        port.uncachedOffsetInPage = unsignedAs<std::uint32_t>(*v, kMaxOffsetInPage);
    if (auto v = object.find("timerTick")) {
        port.timerTick = v->durationNs();
        if (port.timerTick == 0) v->fail("the timer tick must be longer than 0");
    }
    if (auto v = object.find("resetsPerTimeout"))
        port.resetsPerTimeout = unsignedAs<unsigned>(*v, kMaxResetsPerTimeout);
    if (auto v = object.find("expectGuestErrors")) port.expectGuestErrors = v->boolean();
    if (auto v = object.find("debugLevel")) port.debugPrintLevel = unsignedAs<ULONG>(*v);
    if (auto v = object.find("supplied")) {
        for (const JsonValue& item : v->array()) port.supplied.push_back(readSupplied(item.object()));
    }
    if (auto v = object.find("completeAll")) {
        port.completeAllCountsSrbInHand = v->choice({"countsSrbInHand", "leavesSrbInHand"}) == "countsSrbInHand";
    }
    if (auto v = object.find("refuseLogicalUnits")) {
        for (const JsonValue& item : v->array())
            port.refusedLogicalUnits.push_back(readLogicalUnitAddress(item.object()));
    }
    if (auto v = object.find("refuseLogicalUnitsOutsideBus")) port.refuseLogicalUnitsOutsideBus = v->boolean();
    if (auto v = object.find("refuseEveryLogicalUnit")) port.refuseEveryLogicalUnit = v->boolean();
    if (auto v = object.find("refuseDeviceBase")) {
        for (const JsonValue& item : v->array()) port.refusedDeviceBaseCalls.push_back(unsignedAs<ULONG>(item));
    }
    if (auto v = object.find("watchdog")) readWatchdog(v->object(), port);
    if (auto v = object.find("guardBytes")) port.guardBytes = unsignedAs<std::uint32_t>(*v, kMaxGuardBytes);
    if (auto v = object.find("checkWritesAfterCompletion")) port.checkWritesAfterCompletion = v->boolean();
    if (auto v = object.find("physicalRunsPastTransfer")) port.physicalRunsPastTransfer = v->boolean();
    if (auto v = object.find("callAdapterState")) port.callAdapterState = v->boolean();
    object.finish();
    return port;
}

// The key is four bits wide in SCSI sense data, hence its narrower bound; "asc" and "ascq" take a
// full byte. Only "ascq" may be left out.
sim::scsi::ForcedSense readSense(JsonObject object)
{
    sim::scsi::ForcedSense sense;
    sense.key = unsignedAs<std::uint8_t>(object.at("key"), kMaxSenseKey);
    sense.asc = unsignedAs<std::uint8_t>(object.at("asc"));
    if (auto v = object.find("ascq")) sense.ascq = unsignedAs<std::uint8_t>(*v);
    object.finish();
    return sense;
}

// The rules and ranges keep their document order. Their inner objects are held in named variables
// because the lookups and the closing finish() must act on the same JsonObject.
sim::scsi::DeviceFaults readDeviceFaults(JsonObject object)
{
    sim::scsi::DeviceFaults faults;
    if (auto v = object.find("busyCommands")) faults.busyCommands = unsignedAs<std::uint32_t>(*v, kMaxFaultCount);
    if (auto v = object.find("checkCommands")) faults.checkCommands = unsignedAs<std::uint32_t>(*v, kMaxFaultCount);
    if (auto v = object.find("checkSense")) faults.checkSense = readSense(v->object());
    if (auto v = object.find("opcodeChecks")) {
        for (const JsonValue& item : v->array()) {
            JsonObject check = item.object();
            sim::scsi::OpcodeCheck rule;
            // The opcode is required; without "sense" or "times" the rule keeps the values
            // OpcodeCheck starts with.
            rule.opcode = unsignedAs<std::uint8_t>(check.at("opcode"));
            if (auto s = check.find("sense")) rule.sense = readSense(s->object());
            if (auto t = check.find("times")) rule.times = unsignedAs<std::uint32_t>(*t, kMaxFaultCount);
            check.finish();
            faults.opcodeChecks.push_back(rule);
        }
    }
    if (auto v = object.find("mediumErrors")) {
        for (const JsonValue& item : v->array()) {
            JsonObject range = item.object();
            sim::scsi::MediumErrorRange error;
            error.firstLba = unsignedAs<std::uint32_t>(range.at("lba"));
            if (auto c = range.find("blocks")) error.blockCount = unsignedAs<std::uint32_t>(*c);
            range.finish();
            faults.mediumErrors.push_back(error);
        }
    }
    object.finish();
    return faults;
}

// Picks the full set of times for the device type first, then replaces single ones, so the order
// matters: a disk that names only "perByte" keeps the disk's seek and rotation. Any type other
// than tape and cdrom gets the disk's times; readDevice has already narrowed the choice to three.
sim::scsi::Timing readTiming(JsonObject object, const std::string& type)
{
    sim::scsi::Timing timing = type == "tape"    ? sim::scsi::Timing::tape()
                               : type == "cdrom" ? sim::scsi::Timing::cdrom()
                                                 : sim::scsi::Timing::disk();
    if (auto v = object.find("commandOverhead")) timing.commandOverhead = v->durationNs();
    if (auto v = object.find("access")) {
        // A scenario that names the access time gets that time flat, in place of the disk's seek and rotation.
        timing.accessTime = v->durationNs();
        timing.cylinders = 0;
    }
    // Both per-byte times have a maximum of their own, passed in place of the default one for
    // durations.
    if (auto v = object.find("perByte")) timing.perByteTime = v->durationNs(kMaxPerByteDurationNs);
    if (auto v = object.find("disconnectThreshold")) timing.disconnectThreshold = v->durationNs();
    if (auto v = object.find("start")) timing.startTime = v->durationNs();
    if (auto v = object.find("repositionPerByte")) timing.repositionPerByte = v->durationNs(kMaxPerByteDurationNs);
    object.finish();
    return timing;
}

// The type is read before the image and the timing, since both depend on it: a CD-ROM image is
// resolved from the scenario's directory, a disk or tape image from the work directory, and the
// timing starts from the type's own set.
DeviceSpec readDevice(JsonObject object, const std::filesystem::path& scenarioDirectory,
                      const std::filesystem::path& workDirectory, bool imagesAnywhere, ImageFolder folderKind)
{
    DeviceSpec device;
    device.path = object.path();
    device.id = unsignedAs<std::uint8_t>(object.at("id"), kBusIds - 1);
    if (auto v = object.find("lun")) device.lun = unsignedAs<std::uint8_t>(*v, kLogicalUnitsPerId - 1);
    JsonValue typeValue = object.at("type");
    device.config.type = typeValue.choice({"disk", "tape", "cdrom"});
    JsonValue imageValue = object.at("image");
    // Refused before a path is made of it: joined to a folder, an empty name would yield the
    // folder itself.
    if (imageValue.string().empty()) imageValue.fail("an image file name is needed");
    device.config.imagePath = device.config.type == "cdrom"
                                  ? cdRomImagePath(imageValue, scenarioDirectory)
                                  : writableImagePath(imageValue, workDirectory, imagesAnywhere, folderKind);
    // Opened beneath the folder, so that a link put there after this check still cannot lead out.
    if (device.config.type != "cdrom" && !imagesAnywhere) device.config.imageFolder = workDirectory;
    if (auto v = object.find("capacityBlocks")) {
        device.config.capacityBlocks = v->unsignedInteger(kMaxCapacityBlocks);
        if (device.config.capacityBlocks == 0) v->fail("a disk holds at least one block");
    }
    if (auto v = object.find("vendor")) device.config.vendor = v->string();
    if (auto v = object.find("product")) device.config.product = v->string();
    if (auto v = object.find("revision")) device.config.revision = v->string();
    if (auto v = object.find("timing")) device.config.timing = readTiming(v->object(), device.config.type);
    if (auto v = object.find("faults")) device.config.faults = readDeviceFaults(v->object());
    // Kept unread, together with its path in the document, so that whoever interprets it later can
    // still name the place of an error.
    if (auto v = object.find("bus")) device.bus = RawJson{v->raw(), v->path()};
    object.finish();
    return device;
}

// Two devices on one address, or two devices on one image file, would silently overwrite
// each other.
void refuseSharedPlaces(const std::vector<AdapterSpec>& adapters)
{
    // Spans all adapters, whereas the address map below starts afresh for each one. Id 2 lun 0 may
    // exist on adapter 0 and on adapter 1, but the two cannot share a disk image.
    std::map<std::filesystem::path, std::string> images;
    for (const AdapterSpec& adapter : adapters) {
        std::map<std::pair<unsigned, unsigned>, std::string> addresses;
        for (const DeviceSpec& device : adapter.devices) {
            // On a duplicate, emplace leaves the map as it was and returns the existing entry, so
            // address->second is the path of the device that came first, for the message.
            auto [address, fresh] =
                addresses.emplace(std::pair<unsigned, unsigned>(device.id, device.lun), device.path);
            if (!fresh) {
                throw ScenarioError(device.path, "id " + std::to_string(device.id) + " lun " +
                                                     std::to_string(device.lun) + " already has a device (" +
                                                     address->second + ")");
            }
            // CD-ROMs may share an image: theirs is not opened through the writable path, so there
            // is nothing to overwrite.
            if (device.config.type == "cdrom") continue;
            std::error_code unresolved;
            // Resolves links and ".." in the part of the path that exists and accepts a file that
            // does not exist yet, so "a.img" and "x/../a.img" count as one place when x is a plain
            // directory. If that fails, the path is only tidied as text.
            std::filesystem::path place = std::filesystem::weakly_canonical(device.config.imagePath, unresolved);
            if (unresolved) place = device.config.imagePath.lexically_normal();
            // `unused` is true when the image was not in the map before, that is, when no earlier
            // device uses it.
            auto [image, unused] = images.emplace(place, device.path);
            if (!unused) throw ScenarioError(device.path + "/image", "the image is already used by " + image->second);
        }
    }
}

// Takes a name, a number or a string starting with "0x". Names are tried first, so "abort" gives
// SRB_FUNCTION_ABORT_COMMAND, while a number may be a function code the table lacks, up to the
// width of a UCHAR.
UCHAR readFunction(const JsonValue& value)
{
    static const std::map<std::string, UCHAR> names = {
        {"execute", SRB_FUNCTION_EXECUTE_SCSI},
        {"abort", SRB_FUNCTION_ABORT_COMMAND},
        {"resetBus", SRB_FUNCTION_RESET_BUS},
        {"resetDevice", SRB_FUNCTION_RESET_DEVICE},
        {"flush", SRB_FUNCTION_FLUSH},
        {"shutdown", SRB_FUNCTION_SHUTDOWN},
        {"claimDevice", SRB_FUNCTION_CLAIM_DEVICE},
        {"releaseRecovery", SRB_FUNCTION_RELEASE_RECOVERY},
    };
    if (value.raw().is_string()) {
        std::string text = value.string();
        auto it = names.find(text);
        if (it != names.end()) return it->second;
    }
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test.
    if (value.raw().is_number() || (value.raw().is_string() && value.string().rfind("0x", 0) == 0)) {
        return unsignedAs<UCHAR>(value);
    }
    // Reached by a value that is neither a known name nor a number, so choice() is called for its
    // error, which gets the list of valid names.
    std::vector<std::string> list;
    for (const auto& [name, code] : names) list.push_back(name);
    return names.at(value.choice(list));
}

// A value that is not a list is taken as the whole mask. A list is ORed together: ["dataIn",
// "disableAutosense"] sets both bits, a repeated name changes nothing, and an empty list gives 0.
ULONG readFlags(const JsonValue& value)
{
    if (!value.raw().is_array()) return unsignedAs<ULONG>(value);
    static const std::map<std::string, ULONG> names = {
        {"dataIn", SRB_FLAGS_DATA_IN},
        {"dataOut", SRB_FLAGS_DATA_OUT},
        {"disableDisconnect", SRB_FLAGS_DISABLE_DISCONNECT},
        {"disableSynchTransfer", SRB_FLAGS_DISABLE_SYNCH_TRANSFER},
        {"disableAutosense", SRB_FLAGS_DISABLE_AUTOSENSE},
        {"queueActionEnable", SRB_FLAGS_QUEUE_ACTION_ENABLE},
        {"adapterCacheEnable", SRB_FLAGS_ADAPTER_CACHE_ENABLE},
    };
    std::vector<std::string> list;
    for (const auto& [name, bit] : names) list.push_back(name);
    ULONG flags = 0;
    for (const JsonValue& item : value.array()) flags |= names.at(item.choice(list));
    return flags;
}

// Literal bytes bring their own count, while a pattern fills exactly `length` bytes, so the caller
// must have read the request's length before this.
std::vector<std::uint8_t> readData(const JsonValue& value, ULONG length)
{
    if (!value.raw().is_object()) return value.bytes();
    JsonObject object = value.object();
    std::string pattern = object.at("pattern").choice({"fill", "counter", "lba"});
    // Kept at 32 bits for "lba", which adds block numbers to it. "fill" and "counter" use the low
    // byte: a value of 0x1FF fills the buffer with 0xFF.
    std::uint32_t seed = 0;
    if (auto v = object.find("value")) seed = unsignedAs<std::uint32_t>(*v);
    object.finish();
    // The pattern is chosen once, not per byte: buffers run to hundreds of kilobytes.
    std::vector<std::uint8_t> data(length, static_cast<std::uint8_t>(seed));
    if (pattern == "counter") {
        // Wraps at 256: from 250 the bytes run 250 to 255 and then 0 at i = 6.
        for (ULONG i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(seed + i);
    } else if (pattern == "lba") {
        // With seed 0, block 0 starts 0, 7, 14 and block 1 starts 131, 138; block 2 starts at 262
        // & 0xFF = 6. The seed acts as the first block's number, so data made with seed 5 equals
        // what seed 0 gives from its sixth block on.
        for (ULONG i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(((seed + i / 512) * 131 + (i % 512) * 7) & 0xFF);  // per-block pattern
    }
    return data;
}

// Index 0 needs its own sentence because index - 1 would wrap around. For index 3 the range reads
// "0 to 2".
std::string earlierRequestMessage(const std::string& what, std::size_t index)
{
    if (index == 0) return what + " another request, but the first request has none before it";
    return what + " an earlier request (0 to " + std::to_string(index - 1) + ")";
}

// The order of lookups matters in places: "function" comes before "abort", which is valid for one
// function only, and "length" before "data", which is sized by it or compared with it.
RequestSpec readRequest(JsonObject object, std::size_t index, std::size_t adapterCount, Family family,
                        sim::SimTime runLimit)
{
    RequestSpec entry;
    // Stored with the request because it is needed after the JsonObject is gone: the abort-order
    // check here and issueAndRun during the run both build their errors from it.
    entry.path = object.path();
    sim::port::ClientRequest& request = entry.request;
    if (auto v = object.find("adapter")) {
        entry.adapter = unsignedAs<std::size_t>(*v, kMaxAdapterIndex);
        if (entry.adapter >= adapterCount) v->fail("there is no adapter " + std::to_string(entry.adapter));
    }
    if (auto v = object.find("label")) entry.label = v->string();
    if (auto v = object.find("function")) request.function = readFunction(*v);
    // A class driver addresses only what the adapter reported; nothing else reaches a miniport.
    const std::string adapterName = std::string("the ") + familyDriverName(family) + " adapter";
    if (auto v = object.find("path")) {
        request.pathId = unsignedAs<UCHAR>(*v);
        if (request.pathId >= kAdapterBuses) v->fail(adapterName + " has one SCSI bus, path 0");
    }
    if (auto v = object.find("target")) {
        request.targetId = unsignedAs<UCHAR>(*v);
        if (request.targetId >= kBusIds)
            v->fail("target " + std::to_string(request.targetId) + ": " + adapterName + "'s bus has ids 0 to 7");
    }
    if (auto v = object.find("lun")) {
        request.lun = unsignedAs<UCHAR>(*v);
        if (request.lun >= kLogicalUnitsPerId)
            v->fail("lun " + std::to_string(request.lun) + ": a target has logical units 0 to 7");
    }
    if (auto v = object.find("cdb")) {
        request.cdb = v->bytes();
        if (request.cdb.size() > 16) v->fail("a CDB has at most 16 bytes");
    }
    if (auto v = object.find("flags")) request.srbFlags = readFlags(*v);
    if (auto v = object.find("length")) request.dataLength = unsignedAs<ULONG>(*v, kMaxTransferLength);
    if (auto v = object.find("data")) {
        request.dataOut = readData(*v, request.dataLength);
        // Fewer bytes than the length are accepted; four bytes with a length of 512 pass.
        if (request.dataOut.size() > request.dataLength) v->fail("more data than \"length\" bytes");
    }
    if (auto v = object.find("timeout")) request.timeOutValue = unsignedAs<ULONG>(*v);
    if (auto v = object.find("placement")) request.bufferPlacement = readPlacement(*v);
    if (auto v = object.find("offsetInPage"))
        request.bufferOffsetInPage = unsignedAs<std::uint32_t>(*v, kMaxOffsetInPage);
    if (auto v = object.find("abort")) {
        // Only an abort request names a request; on another it would be dropped unseen.
        if (request.function != SRB_FUNCTION_ABORT_COMMAND)
            v->fail("only a request with \"function\": \"abort\" names a request to abort");
        // The target is an index into the scenario at this point; issueAndRun replaces it with the
        // port's id. Being listed earlier does not mean being issued earlier, which is why
        // refuseAbortsBeforeTheirRequest looks again.
        std::size_t target = unsignedAs<std::size_t>(*v, kMaxRequestIndex);
        if (target >= index) v->fail(earlierRequestMessage("an abort names", index));
        request.abortTarget = target;
    }
    if (auto v = object.find("issue")) {
        if (v->raw().is_string()) {
            // "start" is the one string allowed, and it leaves the request's default issue kind as
            // it is.
            v->choice({"start"});
        } else {
            JsonObject issue = v->object();
            if (auto at = issue.find("at")) {
                entry.issue = IssueKind::At;
                // Here `at` is a point in time, so it can be compared with the run limit; for
                // "after" the same field holds a delay from an event whose time is not known until
                // the run.
                entry.at = at->durationNs();
                if (entry.at > runLimit) at->fail("the request would be issued after the run's limit (\"runLimit\")");
            } else if (auto k = issue.find("whileOutstanding")) {
                entry.issue = IssueKind::WhileOutstanding;
                entry.whileOutstanding = unsignedAs<std::size_t>(*k, kMaxRequestIndex);
                // Both "whileOutstanding" and "after" must point to a lower index, so chains of
                // requests waiting on one another cannot form a loop.
                if (entry.whileOutstanding >= index) k->fail(earlierRequestMessage("it names", index));
            } else if (auto after = issue.find("after")) {
                entry.issue = IssueKind::After;
                // For "initialisation" entry.after stays empty; anything else has to read as a
                // request number.
                if (!after->raw().is_string() || after->string() != "initialisation") {
                    entry.after = unsignedAs<std::size_t>(*after, kMaxRequestIndex);
                    if (*entry.after >= index) after->fail(earlierRequestMessage("it follows", index));
                }
                if (auto delay = issue.find("delay")) entry.at = delay->durationNs();
            } else {
                v->fail(
                    "expected \"start\", {\"at\": DURATION}, {\"whileOutstanding\": REQUEST} or "
                    "{\"after\": \"initialisation\" or REQUEST, \"delay\": DURATION}");
            }
            issue.finish();
        }
    }
    object.finish();
    // With no adapters, a request that names one has already failed above (0 >= 0). This catches
    // the one that leaves "adapter" out and would otherwise keep its default.
    if (adapterCount == 0 && !object.has("adapter")) {
        throw ScenarioError(
            entry.path,
            "the scenario has no adapter for this request (a machine without adapters runs without requests)");
    }
    return entry;
}

// An abort must be issued after the request it names, or it would name nothing.
void refuseAbortsBeforeTheirRequest(const std::vector<RequestSpec>& requests)
{
    // `order` lists requests by time of issue, and `position` is its inverse. For order {2, 0, 1}
    // the positions are {1, 2, 0}: if request 2 aborts request 0, 1 > 0 shows the abort going out
    // first, and it is refused. issueAndRun repeats the check with the real clock.
    const std::vector<std::size_t> order = issueOrder(requests);
    std::vector<std::size_t> position(requests.size());
    for (std::size_t p = 0; p < order.size(); ++p) position[order[p]] = p;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::optional<std::size_t>& named = requests[i].request.abortTarget;
        if (named && position[*named] > position[i]) {
            throw ScenarioError(requests[i].path + "/abort",
                                "request " + std::to_string(*named) + " is issued after this abort (see \"issue\")");
        }
    }
}

}  // namespace

Scenario readScenario(const nlohmann::json& document, const std::filesystem::path& scenarioDirectory,
                      const std::filesystem::path& workDirectory, std::optional<Build> buildOverride,
                      bool imagesAnywhere, ImageFolder folderKind)
{
    Scenario scenario;
    JsonObject top(document, "");
    // The value is dropped; looking it up lets a scenario carry the key, which must still be a
    // string.
    if (auto v = top.find("$schema")) v->string();
    if (auto v = top.find("name")) scenario.name = v->string();
    if (auto v = top.find("description")) scenario.description = v->string();
    std::vector<std::string> driverNames;
    for (const auto& [family, name] : kDriverNames) driverNames.emplace_back(name);
    const std::string driver = top.at("driver").choice(driverNames);
    for (const auto& [family, name] : kDriverNames) {
        if (driver == name) scenario.family = family;
    }
    if (auto v = top.find("build"))
        scenario.build = v->choice({"host", "image"}) == "host" ? Build::Host : Build::Image;
    // Applied after the document's own "build" was read, so a wrong word there is refused even
    // when the override replaces it.
    if (buildOverride) scenario.build = *buildOverride;
    if (auto v = top.find("port")) scenario.port = readPort(v->object());
    if (auto v = top.find("runLimit")) scenario.runLimit = v->durationNs();
    // "adapters" is required but may be an empty list, as long as no request is given.
    for (const JsonValue& item : top.at("adapters").array()) {
        JsonObject adapter = item.object();
        AdapterSpec entry;
        if (auto devices = adapter.find("devices")) {
            for (const JsonValue& device : devices->array()) {
                entry.devices.push_back(
                    readDevice(device.object(), scenarioDirectory, workDirectory, imagesAnywhere, folderKind));
            }
        }
        // The rest of the adapter object describes the board and is passed on raw with its path.
        // "devices" is cut from a copy because it has been read here already; the other keys are
        // not looked at, so no finish() is called on this object.
        nlohmann::json board = item.raw();
        board.erase("devices");
        entry.board = RawJson{board, item.path()};
        scenario.adapters.push_back(std::move(entry));
    }
    refuseSharedPlaces(scenario.adapters);
    if (auto v = top.find("requests")) {
        std::vector<JsonValue> items = v->array();
        scenario.requests.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            scenario.requests.push_back(
                readRequest(items[i].object(), i, scenario.adapters.size(), scenario.family, scenario.runLimit));
        }
        // Needs the complete list, since the order of issue depends on all the requests together.
        refuseAbortsBeforeTheirRequest(scenario.requests);
    }
    top.finish();
    return scenario;
}

}  // namespace voksim
