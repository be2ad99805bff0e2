// A scenario: which driver and build run, the adapters with every setting that discovery
// reads, the devices behind them, port-driver settings, and the requests to issue.
#pragma once

#include "json_reader.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/devices/device_config.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

enum class Family { V520x, V640x, V7160 };
enum class Build { Host, Image };

const char* familyDriverName(Family family);  // "vok520x", "VOK640X", "vok7160"
const char* buildName(Build build);

// A part of the file that belongs to one adapter family and is read by that family's code.
struct RawJson {
    nlohmann::json value;
    std::string path;
};

struct DeviceSpec {
    std::uint8_t id = 0;
    std::uint8_t lun = 0;
    sim::scsi::DeviceConfig config;
    std::optional<RawJson> bus;  // signal-level target behaviour and faults (5380 board only)
    std::string path;  // where it stands in the file, for messages
};

struct AdapterSpec {
    RawJson board;  // the adapter's own settings, "devices" taken out
    std::vector<DeviceSpec> devices;
};

// When a request goes out: with the first requests once the driver is initialised (Start);
// at a simulated time counted from 0, before initialisation (At); once another request is
// with the driver (WhileOutstanding); or a delay after initialisation or after another
// request was issued (After).
enum class IssueKind { Start, At, WhileOutstanding, After };

struct RequestSpec {
    std::size_t adapter = 0;
    sim::port::ClientRequest request;
    IssueKind issue = IssueKind::Start;
    sim::SimTime at = 0;  // At: the time; After: the delay
    std::size_t whileOutstanding = 0;
    std::optional<std::size_t> after;  // After: the request it follows (empty: initialisation)
    std::string label;
    std::string path;  // where it stands in the file, for messages
};

struct Scenario {
    std::string name;
    std::string description;
    Family family = Family::V520x;
    Build build = Build::Image;
    sim::port::PortSettings port;
    std::vector<AdapterSpec> adapters;
    std::vector<RequestSpec> requests;
    sim::SimTime runLimit = 600 * sim::kSecond;
    // The first adapter is named "adapter<this>" in the trace and the waveform: the default
    // system's machine holds the adapters of all three families, each under its own name.
    std::size_t firstAdapterNumber = 0;
};

// Every adapter of the three families has one SCSI bus (path 0) with eight ids and eight
// logical units per id.
constexpr unsigned kAdapterBuses = 1;
constexpr unsigned kBusIds = 8;
constexpr unsigned kLogicalUnitsPerId = 8;

// Which folder holds a run's disk and tape images, for the messages that name it: a
// scenario's work folder (--work), or the default system's data folder (--data).
enum class ImageFolder { Work, Data };

// Reads a scenario. Disk and tape images are placed in `workDirectory` (created on demand):
// a relative path that stays inside it, unless `imagesAnywhere` also allows absolute paths
// and "..". Relative CD-ROM images are read from the scenario file's own folder and must
// exist. Nothing is written. Throws ScenarioError naming the place of the first problem.
// `folderKind` says which folder `workDirectory` is, for the messages.
Scenario readScenario(const nlohmann::json& document, const std::filesystem::path& scenarioDirectory,
                      const std::filesystem::path& workDirectory, std::optional<Build> buildOverride,
                      bool imagesAnywhere = false, ImageFolder folderKind = ImageFolder::Work);

}  // namespace voksim
