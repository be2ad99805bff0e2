// One input is one scenario file's bytes. It is read and checked as `voksim check` does;
// a refusal must come as a ScenarioError whose message is printable. CD-ROM images are
// looked for beside the checked-in VOK640X scenarios (so that cdrom.iso exists); disk and
// tape images name a work folder that does not exist, and nothing is ever written.
#include "printable_text.h"
#include "scenario_document.h"
#include "scenario_loader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const voksim::ScenarioSchema schema;  // built once: it does not depend on the input
    const voksim::ImagePlaces images{"/nonexistent/voksim-fuzz-work", false};
    try {
        const nlohmann::json document =
            voksim::parseScenarioText(std::string_view(reinterpret_cast<const char*>(data), size));
        voksim::loadScenario(schema, document, VOKSIM_FUZZ_SCENARIO_DIR, images, std::nullopt);
    } catch (const voksim::ScenarioError& error) {
        // The message must be one a terminal can show, whatever the input held.
        const std::string shown = voksim::printable(error.what());
        if (shown.find('\x1b') != std::string::npos) __builtin_trap();
    }
    return 0;
}
