#include "life_decoder.h"

#include "life_hardware.h"
#include "life_requests.h"
#include "life_values.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace vokfuzz {

namespace {

constexpr unsigned kDefaultAdapterId = 7;
constexpr std::uint64_t kWatchdogAccesses = 60'000'000;

// The board's own id on its SCSI bus, where no device may sit.
unsigned adapterScsiId(voksim::Family family, const nlohmann::json& board)
{
    // The mask keeps the low three bits, so a jumper value of 0x0F gives id 7.
    if (family == voksim::Family::V7160) return board.value("jumper2", kDefaultAdapterId) & 7;
    return board.value("scsiId", kDefaultAdapterId);
}

// What a port driver may do differently from another; the miniport must be right under each.
nlohmann::json decodePort(ByteReader& in)
{
    nlohmann::json port = nlohmann::json::object();
    if (in.chance(32)) port["buses"] = 2;
    if (in.chance(64)) port["extensionPlacement"] = "scattered";
    if (in.chance(32)) port["uncachedOffsetInPage"] = in.pick({4u, 0xFCu, 2048u, 4076u});
    if (in.chance(4)) port["uncachedExtensionFails"] = true;
    if (in.chance(32)) port["timerTick"] = durationText(in.pick({250 * kMillisecondNs, 2 * kSecondNs}));
    if (in.chance(64)) port["resetsPerTimeout"] = 1 + in.below(3);
    port["debugLevel"] = in.pick({0u, 1u, 2u, 4u});
    if (in.chance(16)) {
        nlohmann::json supplied = {{"interruptLevel", in.below(16)},
                                   {"initiatorId", in.below(8)},
                                   {"interruptMode", in.chance(128) ? "latched" : "level"}};
        port["supplied"] = nlohmann::json::array({supplied});
    }
    if (in.chance(128)) port["completeAll"] = "leavesSrbInHand";
    if (in.chance(48)) port["refuseLogicalUnitsOutsideBus"] = true;
    if (in.chance(4)) port["refuseEveryLogicalUnit"] = true;
    if (in.chance(24)) {
        port["refuseLogicalUnits"] =
            nlohmann::json::array({{{"path", 0}, {"target", in.below(8)}, {"lun", in.below(2)}}});
    }
    if (in.chance(24)) port["refuseDeviceBase"] = nlohmann::json::array({in.below(12)});
    // Guard bytes around every buffer and extension, the physical run of a buffer ending at
    // the transfer (a driver that runs past it reaches nothing), and no adapter-state call.
    if (in.chance(32)) port["guardBytes"] = in.pick({0u, 1u, 16u, 4096u});
    if (in.chance(32)) port["physicalRunsPastTransfer"] = false;
    if (in.chance(24)) port["callAdapterState"] = false;
    // Well above the longest bounded wait of any driver (vok520x's first-REQ poll: ten million
    // reads and as many stalls), and low enough that a callback that never returns is stopped
    // in a second or two of host time.
    port["watchdog"] = {{"accesses", kWatchdogAccesses}};
    return port;
}

nlohmann::json decodeTiming(ByteReader& in)
{
    nlohmann::json timing = nlohmann::json::object();
    if (in.chance(96)) timing["access"] = durationText(decodeDelay(in));
    if (in.chance(48)) timing["commandOverhead"] = durationText(decodeDelay(in));
    if (in.chance(32)) timing["perByte"] = durationText(in.pick({0, 50, 200, 2000}));
    if (in.chance(32)) timing["disconnectThreshold"] = durationText(decodeDelay(in));
    // Spin-up: how long a stopped unit takes to start again.
    if (in.chance(24))
        timing["start"] = durationText(in.pick({kMillisecondNs, 500 * kMillisecondNs, 3 * kSecondNs, 12 * kSecondNs}));
    return timing;
}

nlohmann::json decodeSense(ByteReader& in)
{
    // Each row holds key, asc and ascq. A used-up input picks the first row.
    static const unsigned senses[][3] = {{0x06, 0x29, 0x00}, {0x02, 0x04, 0x01}, {0x04, 0x44, 0x00},
                                         {0x03, 0x11, 0x00}, {0x05, 0x24, 0x00}, {0x0B, 0x47, 0x00}};
    const auto& sense = in.pick(senses);
    return {{"key", sense[0]}, {"asc", sense[1]}, {"ascq", sense[2]}};
}

nlohmann::json decodeDeviceFaults(ByteReader& in, std::uint32_t blocks)
{
    nlohmann::json faults = nlohmann::json::object();
    if (in.chance(32)) faults["busyCommands"] = 1 + in.below(3);
    if (in.chance(32)) {
        faults["checkCommands"] = 1 + in.below(2);
        faults["checkSense"] = decodeSense(in);
    }
    if (in.chance(24)) {
        static const unsigned opcodes[] = {0x00, 0x03, 0x12, 0x25, 0x28, 0x2A, 0x08, 0x0A, 0x01, 0x1B};
        nlohmann::json rule = {{"opcode", in.pick(opcodes)}, {"sense", decodeSense(in)}};
        if (in.chance(160)) rule["times"] = 1 + in.below(3);
        faults["opcodeChecks"] = nlohmann::json::array({rule});
    }
    if (in.chance(24))
        faults["mediumErrors"] = nlohmann::json::array({{{"lba", in.below(blocks)}, {"blocks", 1 + in.below(8)}}});
    return faults;
}

// What INQUIRY answers: empty, short, the whole field, spaces only.
void decodeIdentity(ByteReader& in, nlohmann::json& device)
{
    static const char* const vendors[] = {"", "A", "VENDOR12", "        "};
    static const char* const products[] = {"", "P", "PRODUCT NAME 16B", "                "};
    static const char* const revisions[] = {"", "1", "9.99", "    "};
    if (in.chance(160)) device["vendor"] = in.pick(vendors);
    if (in.chance(160)) device["product"] = in.pick(products);
    if (in.chance(128)) device["revision"] = in.pick(revisions);
}

// The same units in two forms, pushed together so that both lists keep the same order: the structs
// for later decoding, the JSON for the scenario.
struct DecodedDevices {
    std::vector<LifeDevice> devices;
    nlohmann::json json = nlohmann::json::array();
};

// Up to four units on ids other than the adapter's, a few of them LUNs of one target.
DecodedDevices decodeDevices(ByteReader& in, voksim::Family family, unsigned adapter, unsigned adapterId)
{
    DecodedDevices out;
    std::size_t count = in.chance(12) ? 0 : 1 + in.below(4);
    for (std::size_t i = 0; i < count; ++i) {
        LifeDevice device;
        device.id = in.below(7);
        if (device.id >= adapterId) ++device.id;
        device.lun = in.chance(40) ? 1 + in.below(7) : 0;
        device.tape = in.chance(40);
        const bool cdRom = !device.tape && in.chance(24);
        device.blocks = device.tape || cdRom ? 0 : in.pick({64u, 1024u, 4096u});
        bool taken = std::any_of(out.devices.begin(), out.devices.end(),
                                 [&](const LifeDevice& d) { return d.id == device.id && d.lun == device.lun; });
        if (taken) continue;
        bool firstOfTarget = std::none_of(out.devices.begin(), out.devices.end(),
                                          [&](const LifeDevice& d) { return d.id == device.id; });
        const std::string image =
            "a" + std::to_string(adapter) + "t" + std::to_string(device.id) + "l" + std::to_string(device.lun) + ".img";
        nlohmann::json json = {{"id", device.id},
                               {"lun", device.lun},
                               {"type", device.tape ? "tape"
                                        : cdRom     ? "cdrom"
                                                    : "disk"},
                               {"image", cdRom ? std::string(kCdRomImage) : image}};
        if (device.blocks > 0) json["capacityBlocks"] = device.blocks;
        if (in.chance(24)) decodeIdentity(in, json);
        if (in.chance(64)) json["timing"] = decodeTiming(in);
        nlohmann::json faults = decodeDeviceFaults(in, std::max<std::uint32_t>(device.blocks, 1));
        if (!faults.empty()) json["faults"] = faults;
        if (family == voksim::Family::V520x && firstOfTarget) {
            nlohmann::json bus = decodeV520xTargetBus(in);
            if (!bus.is_null()) json["bus"] = bus;
        }
        out.devices.push_back(device);
        out.json.push_back(json);
    }
    return out;
}

nlohmann::json decodeBoard(ByteReader& in, voksim::Family family, unsigned placement)
{
    switch (family) {
    case voksim::Family::V520x: return decodeV520xBoard(in, placement);
    case voksim::Family::V640x: return decodeV640xBoard(in, placement);
    case voksim::Family::V7160: return decodeV7160Board(in, placement);
    }
    // Reached only by a family value outside the cases above.
    return nlohmann::json::object();
}

}  // namespace

void writeCdRomImage(const std::filesystem::path& folder)
{
    // Sixty-four blocks, each holding its own number, so that a block from the wrong place shows.
    constexpr std::size_t kBlocks = 64;
    constexpr std::size_t kCdBlock = 2048;
    std::vector<char> data(kBlocks * kCdBlock);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % kCdBlock == 0 ? i / kCdBlock : i % 251);
    std::ofstream(folder / kCdRomImage, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

nlohmann::json decodeLife(voksim::Family family, std::span<const std::uint8_t> input)
{
    SharedInput shared(input);
    ByteReader front(shared, ByteReader::End::Front);
    const std::vector<std::vector<std::uint8_t>> requestBytes = takeRequestBytes(front);
    ByteReader in(shared, ByteReader::End::Back);
    nlohmann::json life;
    life["name"] = "fuzz-life";
    life["description"] = "A life of requests decoded from a fuzz input";
    life["driver"] = voksim::familyDriverName(family);
    life["build"] = "host";
    life["port"] = decodePort(in);
    // Long enough for every time-out of the life and the resets after it, several times over.
    life["runLimit"] = "900s";

    unsigned adapters = in.chance(24) ? 2 : 1;
    unsigned placement = in.byte();
    life["adapters"] = nlohmann::json::array();
    std::vector<std::vector<LifeDevice>> devicesOfAdapters;
    for (unsigned i = 0; i < adapters; ++i) {
        nlohmann::json board = decodeBoard(in, family, placement + i);
        unsigned adapterId = adapterScsiId(family, board);
        DecodedDevices devices = decodeDevices(in, family, i, adapterId);
        board["devices"] = devices.json;
        if (family == voksim::Family::V520x) separateOtherInitiators(board, adapterId);
        devicesOfAdapters.push_back(devices.devices);
        life["adapters"].push_back(board);
    }
    // A line has one trigger mode on the machine, and a port driver supplies its bus's mode to
    // every find-adapter call. The supplied configuration reaches the first call only, so with
    // two boards, which may report one level, it names no mode: a line connected latched for
    // one adapter and level-sensitive for the other storms under any driver.
    if (adapters == 2 && life["port"].contains("supplied")) life["port"]["supplied"][0].erase("interruptMode");
    life["requests"] = decodeRequests(requestBytes, devicesOfAdapters);
    return life;
}

}  // namespace vokfuzz
