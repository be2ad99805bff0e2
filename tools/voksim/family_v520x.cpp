// The 5380 boards of a vok520x scenario: each board with its own SCSI bus, the targets on it
// (signal-level, with their bus behaviour and faults) and any other initiators sharing it.
#include "bus_settings.h"
#include "device_set.h"
#include "family.h"

#include "sim/boards/v520x/v520x_board.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <map>

namespace voksim {

namespace {

// One board as read and checked. The config's bus pointer is left alone here, because the real bus
// exists only once build() has made it.
struct BoardSpec {
    sim::boards::V520xBoardConfig config;
    // Holds only the ids whose device gave bus settings; build() uses default settings for the
    // others.
    std::map<std::uint8_t, TargetBusSettings> targets;  // by SCSI id
    std::vector<sim::scsi::OtherInitiatorOptions> otherInitiators;
};

// Reads the board's fields, checks the config as a whole, then checks the devices against it. A
// field left out keeps the config's default, and the later checks see that default too.
BoardSpec readBoard(const AdapterSpec& adapter, std::size_t index)
{
    BoardSpec board;
    sim::boards::V520xBoardConfig& c = board.config;
    c.name = "adapter" + std::to_string(index);
    JsonObject object(adapter.board.value, adapter.board.path);
    if (auto v = object.find("window")) {
        c.windowAddress = static_cast<std::uint32_t>(v->unsignedInteger(0xFFFFF));
        if (c.windowAddress != 0xC8000 && c.windowAddress != 0xCC000 && c.windowAddress != 0xD8000 &&
            c.windowAddress != 0xDC000) {
            v->fail("the board's window is at 0xC8000, 0xCC000, 0xD8000 or 0xDC000");
        }
    }
    if (auto v = object.find("kind")) {
        // The limit handles kinds above 4, which leaves only 0 to refuse here.
        c.kind = static_cast<unsigned>(v->unsignedInteger(4));
        if (c.kind == 0) v->fail("board kinds are 1 to 4");
    }
    if (auto v = object.find("family")) c.family = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    if (auto v = object.find("variant")) c.variant = static_cast<std::uint8_t>(v->unsignedInteger(0xFF));
    if (auto v = object.find("model")) {
        c.model = v->string();
        if (c.model.size() != 4) v->fail("the model in the ROM is four characters (\"51-3\")");
    }
    if (auto v = object.find("scsiId")) c.scsiId = static_cast<unsigned>(v->unsignedInteger(7));
    if (auto v = object.find("interruptSelect")) c.interruptSelect = static_cast<unsigned>(v->unsignedInteger(7));
    if (auto v = object.find("partialBlock")) {
        const std::string kept = v->string();
        if (kept == "dropped") {
            c.partialBlock = sim::boards::PartialBlock::Dropped;
        } else if (kept == "held") {
            c.partialBlock = sim::boards::PartialBlock::Held;
        } else if (kept == "handedOver") {
            c.partialBlock = sim::boards::PartialBlock::HandedOver;
        } else {
            v->fail(
                "what the board keeps of a block the target did not finish: \"dropped\", \"held\" or \"handedOver\"");
        }
    }
    if (auto v = object.find("otherInitiators")) {
        for (const JsonValue& item : v->array()) board.otherInitiators.push_back(readOtherInitiator(item.object()));
    }
    // Every field must have been looked up by now, so the find() of a new field belongs above this
    // line.
    object.finish();
    // validate() reports a bad combination as invalid_argument, which knows nothing of the
    // scenario. It is turned into a ScenarioError so that the user sees which adapter is meant.
    try {
        // The board is checked as it will be built, cabled to a bus of its own.
        sim::Clock clock;
        sim::Trace trace;
        sim::scsi::ScsiBus bus(clock, trace, "check");
        // The bus goes into a copy because it dies at the end of this block; set in the spec
        // itself, it would leave a dangling pointer behind.
        sim::boards::V520xBoardConfig cabled = c;
        cabled.bus = &bus;
        cabled.validate();
    } catch (const std::invalid_argument& error) {
        throw ScenarioError(adapter.board.path, error.what());
    }
    for (const DeviceSpec& device : adapter.devices) {
        // The board's 5380 arbitrates and selects with its own id; no target can answer there.
        if (device.id == c.scsiId)
            throw ScenarioError(device.path + "/id", "the adapter itself is SCSI id " + std::to_string(device.id));
        // Bus settings belong to the target, not to the logical unit, so units sharing an id may
        // give them once. Id 3 with settings on LUN 0 and none on LUN 1 is accepted; settings on
        // both are refused, even when they are identical.
        if (!device.bus) continue;
        if (board.targets.count(device.id)) {
            throw ScenarioError(device.bus->path, "target " + std::to_string(device.id) +
                                                      " already has its bus settings (one per target)");
        }
        board.targets[device.id] = readTargetBusSettings(JsonObject(device.bus->value, device.bus->path));
    }
    return board;
}

// Members in the order of building, so that participants leave a bus before it goes and
// targets before the units they hold.
struct BuiltBoard {
    std::unique_ptr<sim::scsi::ScsiBus> bus;
    std::unique_ptr<sim::boards::V520xBoard> board;
    Units units;
    // One target per SCSI id, however many units answer behind it.
    std::map<std::uint8_t, std::unique_ptr<sim::scsi::ScsiTargetDevice>> targets;
    std::vector<std::unique_ptr<sim::scsi::OtherInitiator>> others;
};

struct BuiltBoards final : Hardware {
    std::vector<BuiltBoard> boards;
    void flush() override
    {
        for (BuiltBoard& board : boards) flushUnits(board.units);
    }
    std::string hostFailure() const override
    {
        for (const BuiltBoard& board : boards) {
            // The qualifier is needed: inside this class the member hostFailure() hides the free
            // function of the same name, and the member takes no units.
            if (std::string failure = voksim::hostFailure(board.units); !failure.empty()) return failure;
        }
        return {};
    }
};

// Keeps three parallel vectors in which index i is the same adapter throughout. The constructor
// fills them together, and build() and describe() rely on that. Building leaves the specs
// untouched.
class V520xFamily final : public FamilySystem {
public:
    explicit V520xFamily(const Scenario& scenario)
    {
        for (std::size_t i = 0; i < scenario.adapters.size(); ++i) {
            // The board's name counts from the scenario's first adapter number, while its bus
            // counts from 0. With a first number of 2, the second adapter is "adapter3" on "bus1".
            specs_.push_back(readBoard(scenario.adapters[i], scenario.firstAdapterNumber + i));
            settings_.push_back(scenario.adapters[i].board.value);
            devices_.emplace_back(scenario.adapters[i].devices);
        }
    }

    // For each board the order is bus, board, units with their targets, then other initiators,
    // since the later ones take a reference or pointer to the bus.
    std::unique_ptr<Hardware> build(sim::Machine& machine) const override
    {
        auto hardware = std::make_unique<BuiltBoards>();
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            // The reference is good only until the next emplace_back, so it must not be kept
            // beyond this pass. The bus and targets are held by pointer and stay at their
            // addresses when the vector grows.
            BuiltBoard& built = hardware->boards.emplace_back();
            built.bus =
                std::make_unique<sim::scsi::ScsiBus>(machine.clock(), machine.trace(), "bus" + std::to_string(i));
            // A copy, since the bus pointer belongs to this one machine and the spec is shared by
            // every build.
            sim::boards::V520xBoardConfig config = specs_[i].config;
            config.bus = built.bus.get();
            built.board = std::make_unique<sim::boards::V520xBoard>(machine, config);
            // The callback runs once per device, right after the unit is made and before
            // built.units is assigned. The target can take a reference already, because each unit
            // is on the heap and does not move when the vector is handed over.
            built.units = devices_[i].build([&](const DeviceSpec& device, sim::scsi::LogicalUnit& unit) {
                // Looking up a new id inserts a null pointer, which is the sign to make the
                // target. Devices at id 2 LUN 0, id 2 LUN 1 and id 4 LUN 0 give two targets, the
                // first with two units.
                auto& target = built.targets[device.id];
                if (!target) {
                    auto settings = specs_[i].targets.find(device.id);
                    TargetBusSettings bus =
                        settings == specs_[i].targets.end() ? TargetBusSettings{} : settings->second;
                    target = std::make_unique<sim::scsi::ScsiTargetDevice>(*built.bus, machine.clock(), device.id,
                                                                           bus.options, bus.faults);
                }
                target->attachUnit(device.lun, unit);
            });
            for (const sim::scsi::OtherInitiatorOptions& other : specs_[i].otherInitiators) {
                built.others.push_back(std::make_unique<sim::scsi::OtherInitiator>(*built.bus, machine.clock(), other));
            }
        }
        return hardware;
    }

    Json describe() const override
    {
        Json list = Json::array();
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            const sim::boards::V520xBoardConfig& c = specs_[i].config;
            // These values are the ones in force, defaults included. Settings not listed here,
            // such as the model, appear only when the scenario gave them. The window stays in hex
            // form, since described keys win.
            list.push_back(withBoardSettings(Json{{"adapter", "vok520x"},
                                                  {"window", hex(c.windowAddress)},
                                                  {"kind", c.kind},
                                                  {"scsiId", c.scsiId},
                                                  {"interruptLevel", c.interruptLevel()},
                                                  {"devices", devices_[i].describe()}},
                                             settings_[i]));
        }
        return list;
    }

    // May name a line twice when boards share it; interruptSignals drops the repeats.
    std::vector<unsigned> interruptLines() const override
    {
        std::vector<unsigned> lines;
        for (const BoardSpec& board : specs_) lines.push_back(board.config.interruptLevel());
        return lines;
    }

    // readFamily compares these strings between adapters, so two boards with the same window are
    // refused, also when both got it by default.
    std::vector<std::string> places(std::size_t adapter) const override
    {
        return {"window " + hex(specs_[adapter].config.windowAddress)};
    }

    // Each board's own signal-level bus (scope "bus<i>", as the bus names itself).
    std::vector<sim::VcdSignal> vcdSignals() const override
    {
        std::vector<sim::VcdSignal> signals;
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            // The signal list is the same for every bus, so each signal is taken by value and
            // given its board's scope. The scope must match the bus name made in build().
            for (sim::VcdSignal signal : sim::VcdWriter::scsiBusSignals({})) {
                signal.scope = "bus" + std::to_string(i);
                signals.push_back(std::move(signal));
            }
        }
        for (sim::VcdSignal& signal : interruptSignals(interruptLines())) signals.push_back(std::move(signal));
        return signals;
    }

private:
    std::vector<BoardSpec> specs_;
    std::vector<nlohmann::json> settings_;  // as the scenario gave them
    std::vector<DeviceSet> devices_;
};

}  // namespace

// All reading happens in the constructor, so a ScenarioError leaves here before any machine is
// touched.
std::unique_ptr<FamilySystem> readV520xFamily(const Scenario& scenario)
{
    return std::make_unique<V520xFamily>(scenario);
}

}  // namespace voksim
