#include "life_requests.h"

#include "life_values.h"

#include <algorithm>
#include <optional>

namespace vokfuzz {

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kLargestTransfer = 0x10000;  // what every driver declares
// The bytes each request decodes from: enough for the longest (a sixteen-byte CDB with its
// flags, buffer, issue and an SRB the scenario form cannot hold).
constexpr std::size_t kRequestBytes = 48;
constexpr std::size_t kMostRequests = 20;

// The order counts: rawCommand and decodeFlags cast drawn numbers to this type, and decodeFlags
// also uses 3, which has no name here.
enum class Direction { None, In, Out };

struct Command {
    std::vector<std::uint8_t> cdb;
    std::uint32_t length = 0;
    Direction direction = Direction::None;
    bool raw = false;  // bytes as they came, not a command a class driver builds
};

// Draws 4 and 5 pick a block on the medium, the others its edges or any 32-bit address. The tests
// for zero blocks keep blocks - 1 from wrapping to 0xFFFFFFFF.
std::uint32_t decodeLba(ByteReader& in, std::uint32_t blocks)
{
    switch (in.below(6)) {
    case 0: return 0;
    case 1: return blocks > 0 ? blocks - 1 : 0;
    case 2: return blocks;  // just past the end
    case 3: return in.dword();
    default: return blocks > 0 ? in.below(blocks) : 0;
    }
}

std::uint32_t decodeBlockCount(ByteReader& in)
{
    // 129 blocks and more make a transfer above the largest the drivers declare.
    static const std::uint32_t counts[] = {1, 1, 2, 8, 16, 33, 127, 128, 129, 256};
    return in.pick(counts);
}

Command readWrite(ByteReader& in, const LifeDevice& device, bool write, bool tenByte)
{
    Command c;
    c.direction = write ? Direction::Out : Direction::In;
    if (device.tape) {
        // Variable-length records: the length is in bytes.
        std::uint32_t bytes = in.pick({512u, 1u, 80u, 4096u, 65536u, 70000u});
        c.cdb = {static_cast<std::uint8_t>(write ? 0x0A : 0x08),
                 0,
                 static_cast<std::uint8_t>(bytes >> 16),
                 static_cast<std::uint8_t>(bytes >> 8),
                 static_cast<std::uint8_t>(bytes),
                 0};
        c.length = bytes;
        return c;
    }
    std::uint32_t lba = decodeLba(in, device.blocks);
    std::uint32_t count = decodeBlockCount(in);
    if (tenByte) {
        c.cdb = {static_cast<std::uint8_t>(write ? 0x2A : 0x28),
                 0,
                 static_cast<std::uint8_t>(lba >> 24),
                 static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8),
                 static_cast<std::uint8_t>(lba),
                 0,
                 static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count),
                 0};
    } else {
        c.cdb = {static_cast<std::uint8_t>(write ? 0x0A : 0x08),
                 static_cast<std::uint8_t>((lba >> 16) & 0x1F),
                 static_cast<std::uint8_t>(lba >> 8),
                 static_cast<std::uint8_t>(lba),
                 static_cast<std::uint8_t>(count),
                 0};
    }
    c.length = count * kBlock;
    return c;
}

Command inquiryLike(std::uint8_t opcode, std::uint8_t allocation)
{
    return {
        {opcode, 0, static_cast<std::uint8_t>(opcode == 0x1A ? 0x3F : 0), 0, allocation, 0}, allocation, Direction::In};
}

// Any CDB at all: lengths from none to the whole field, bytes as they come.
Command rawCommand(ByteReader& in)
{
    Command c;
    std::size_t length = in.pick({0u, 1u, 6u, 10u, 12u, 16u, 5u, 11u});
    for (std::size_t i = 0; i < length; ++i) c.cdb.push_back(in.byte());
    c.direction = static_cast<Direction>(in.below(3));
    c.length = c.direction == Direction::None ? 0 : in.pick({1u, 18u, 512u, 4096u});
    c.raw = true;
    return c;
}

// The first choice, which a used-up input makes, is a READ(10) of the first block.
Command decodeCommand(ByteReader& in, const LifeDevice& device)
{
    switch (in.below(16)) {
    case 0:
    case 1: return readWrite(in, device, false, true);
    case 2: return readWrite(in, device, false, false);
    case 3:
    case 4: return readWrite(in, device, true, true);
    case 5: return readWrite(in, device, true, false);
    case 6: return {{0x00, 0, 0, 0, 0, 0}, 0, Direction::None};  // TEST UNIT READY
    case 7: return inquiryLike(0x03, in.pick({18, 0, 4, 255}));  // REQUEST SENSE
    case 8: return inquiryLike(0x12, in.pick({36, 5, 255}));  // INQUIRY
    case 9: return {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, Direction::In};  // READ CAPACITY
    case 10: return inquiryLike(0x1A, in.pick({12, 4, 255}));  // MODE SENSE(6)
    case 11:
        return {{0x1B, 0, 0, 0, static_cast<std::uint8_t>(in.below(2)), 0}, 0, Direction::None};  // START STOP UNIT
    case 12: return {{0x01, 0, 0, 0, 0, 0}, 0, Direction::None};  // REZERO UNIT / REWIND
    case 13: return {{0x10, 0, 0, 0, 1, 0}, 0, Direction::None};  // WRITE FILEMARKS
    case 14: return {{0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, Direction::None};  // VERIFY(10)
    default: return rawCommand(in);
    }
}

// A buffer that does not fit the command: none, shorter, longer, or the largest there is.
std::uint32_t decodeBufferLength(ByteReader& in, std::uint32_t fitting)
{
    if (!in.chance(40)) return fitting;
    switch (in.below(5)) {
    case 0: return 0;
    case 1: return fitting / 2;
    case 2: return fitting + kBlock;
    case 3: return fitting + 1;
    default: return in.chance(128) ? kLargestTransfer : 2 * kLargestTransfer;
    }
}

nlohmann::json decodeFlags(ByteReader& in, Direction direction)
{
    if (in.chance(6)) {
        // Any bits at all, written as the number the SRB holds: bits no name stands for, the
        // queue-freeze bits, and the bits the port driver keeps for itself.
        static const std::uint32_t odd[] = {0x10, 0x100, 0x400, 0x10000, 0x20000, 0x80000000u};
        std::uint32_t bits = direction == Direction::In ? 0x40 : direction == Direction::Out ? 0x80 : 0;
        return bits | in.pick(odd) | (in.byte() & 0x2E);
    }
    nlohmann::json flags = nlohmann::json::array();
    if (in.chance(20)) direction = static_cast<Direction>(in.below(4));  // 3: both directions
    if (direction == Direction::In || static_cast<int>(direction) == 3) flags.push_back("dataIn");
    if (direction == Direction::Out || static_cast<int>(direction) == 3) flags.push_back("dataOut");
    for (const char* extra :
         {"disableDisconnect", "disableSynchTransfer", "disableAutosense", "queueActionEnable", "adapterCacheEnable"}) {
        if (in.chance(20)) flags.push_back(extra);
    }
    return flags;
}

// What a class driver never sends and the scenario form therefore refuses: a path other
// than 0, a target or LUN of 8 and above, a CDB length of 0 or above the sixteen bytes the
// SRB holds. The runner puts these into the SRB itself, so that the drivers' own refusals
// are reached; null when the request stays as the scenario says.
nlohmann::json decodeUncheckedSrb(ByteReader& in)
{
    if (!in.chance(10)) return nullptr;
    nlohmann::json unchecked = nlohmann::json::object();
    switch (in.below(4)) {
    case 0: unchecked["path"] = in.pick({1u, 2u, 7u, 255u}); break;
    case 1: unchecked["target"] = in.pick({8u, 15u, 16u, 127u, 255u}); break;
    case 2: unchecked["lun"] = in.pick({8u, 31u, 32u, 255u}); break;
    default: unchecked["cdbLength"] = in.chance(96) ? 0u : 17u + in.below(239); break;
    }
    return unchecked;
}

// `device` is set only while target and lun are exactly its own. Empty does not prove that nothing
// is there, since a randomly drawn target may match a listed device.
struct Address {
    unsigned target = 0, lun = 0;
    std::optional<LifeDevice> device;
};

// Mostly a device that is there; sometimes an id or LUN with nothing behind it. Class
// drivers address only the adapter's one bus of eight ids (voksim refuses anything else);
// the port driver's own refusal of a unit comes from its variations.
Address decodeAddress(ByteReader& in, const std::vector<LifeDevice>& devices)
{
    Address a;
    if (!devices.empty() && !in.chance(32)) {
        a.device = devices[in.below(static_cast<std::uint32_t>(devices.size()))];
        a.target = a.device->id;
        a.lun = a.device->lun;
    } else {
        a.target = in.below(8);
    }
    if (in.chance(12)) a.lun = in.below(8);
    // A redrawn LUN may equal the old one, and then the device is kept.
    if (a.device && (a.device->id != a.target || a.device->lun != a.lun)) a.device.reset();
    return a;
}

// When a request is issued. `issue` of earlier requests decides what an abort may wait for:
// a request must be issued before an abort that names it.
nlohmann::json decodeIssue(ByteReader& in, std::size_t index)
{
    // The first request has no earlier one to wait for, so its draw stops at 1. Later requests can
    // wait only for a smaller index.
    switch (index == 0 ? in.below(2) : in.below(4)) {
    case 1: return {{"at", durationText(decodeMoment(in))}};
    case 2: return {{"whileOutstanding", in.below(static_cast<std::uint32_t>(index))}};
    default: return "start";
    }
}

// Keeps the abort from being issued before the request it names. If that request itself waits for
// another, its time is unknown, so the abort can only wait for it to be outstanding.
nlohmann::json abortIssue(ByteReader& in, const nlohmann::json& aimed, std::size_t aimedIndex)
{
    if (aimed.is_object() && aimed.contains("whileOutstanding")) return {{"whileOutstanding", aimedIndex}};
    switch (in.below(3)) {
    case 0: return {{"whileOutstanding", aimedIndex}};
    case 1: {
        // Later than the request it names, by a little (still running) or a lot (finished).
        std::int64_t after = aimed.is_object() ? std::stoll(aimed["at"].get<std::string>()) : 0;
        // stoll takes the leading number and ignores what follows, so durationText must write
        // times in the unit it is given. A request issued at "start" counts as time 0.
        return {{"at", durationText(after + decodeDelay(in))}};
    }
    default: return aimed;
    }
}

void addAddress(nlohmann::json& request, const Address& address)
{
    request["target"] = address.target;
    request["lun"] = address.lun;
}

nlohmann::json decodeExecute(ByteReader& in, const Address& address)
{
    LifeDevice device = address.device.value_or(LifeDevice{address.target, address.lun, false, 1024});
    Command command = decodeCommand(in, device);
    // A class driver puts the SRB's LUN in the CDB too: a target selected without IDENTIFY
    // takes the unit from there.
    if (!command.raw && command.cdb.size() >= 2) {
        command.cdb[1] = static_cast<std::uint8_t>((command.cdb[1] & 0x1F) | address.lun << 5);
    }
    nlohmann::json request;
    request["cdb"] = command.cdb;
    request["flags"] = decodeFlags(in, command.direction);
    std::uint32_t length = decodeBufferLength(in, command.length);
    if (length > 0) {
        request["length"] = length;
        if (command.direction == Direction::Out) {
            request["data"] = {{"pattern", "counter"}, {"value", in.byte()}};
        } else {
            request["data"] = {{"pattern", "fill"}, {"value", kUntouchedFill}};
        }
        if (in.chance(64)) request["placement"] = "scattered";
        if (in.chance(48)) request["offsetInPage"] = in.pick({1u, 2u, 511u, 2048u, 4095u, 4092u});
    }
    nlohmann::json unchecked = decodeUncheckedSrb(in);
    if (!unchecked.is_null()) request[kUncheckedKey] = unchecked;
    return request;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> takeRequestBytes(ByteReader& front)
{
    std::size_t count = 1 + front.below(kMostRequests);
    std::vector<std::vector<std::uint8_t>> taken(count, std::vector<std::uint8_t>(kRequestBytes));
    for (auto& bytes : taken) {
        for (std::uint8_t& byte : bytes) byte = front.byte();
    }
    return taken;
}

nlohmann::json decodeRequests(const std::vector<std::vector<std::uint8_t>>& taken,
                              const std::vector<std::vector<LifeDevice>>& devicesOfAdapters)
{
    nlohmann::json requests = nlohmann::json::array();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SharedInput bytes(taken[i]);
        ByteReader in(bytes, ByteReader::End::Front);
        nlohmann::json request;
        unsigned adapter = devicesOfAdapters.size() > 1 && in.chance(64) ? 1 : 0;
        Address address = decodeAddress(in, devicesOfAdapters[adapter]);
        // The rarer functions take the highest values, so that a used-up input executes.
        std::uint8_t choice = in.byte();
        if (choice >= 232 && i > 0) {
            std::size_t aimed = in.below(static_cast<std::uint32_t>(i));
            const nlohmann::json& target = requests[aimed];
            request["function"] = "abort";
            request["abort"] = aimed;
            adapter = target.value("adapter", 0u);
            // The abort is addressed to the unit of the request it names, unless told otherwise.
            if (!in.chance(24)) {
                address = Address{target["target"].get<unsigned>(), target["lun"].get<unsigned>(), {}};
            }
            request["issue"] = abortIssue(in, target.value("issue", nlohmann::json("start")), aimed);
        } else {
            if (choice >= 216 && choice < 232) {
                request["function"] = "resetBus";
            } else if (choice >= 208 && choice < 216) {
                request["function"] = "resetDevice";
            } else if (choice >= 200 && choice < 208) {
                request["function"] = "flush";
            } else if (choice >= 192 && choice < 200) {
                request["function"] = "shutdown";
            } else if (choice >= 184 && choice < 192) {
                // Any other function code; an abort always names its request (NextSrb).
                std::uint8_t function = in.byte();
                request["function"] = function == 0x10 ? 0x11 : function;
            } else {
                request = decodeExecute(in, address);
            }
            request["issue"] = decodeIssue(in, i);
        }
        addAddress(request, address);
        if (adapter != 0) request["adapter"] = adapter;
        request["timeout"] = in.pick({10u, 1u, 2u, 3u, 5u});
        if (request["issue"] == "start") request.erase("issue");
        requests.push_back(request);
    }
    return requests;
}

}  // namespace vokfuzz
