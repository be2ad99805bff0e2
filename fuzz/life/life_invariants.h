// What must hold at the end of every life, read from the report `voksim run` writes for it,
// so that a reproducer shows in voksim's report exactly what the fuzzer saw:
//   - no contract check of the port stand-in fired (a request completed twice or never, a
//     NextRequest out of turn, an access outside a mapping, a callback re-entered or stopped
//     by the watchdog, a guard byte or a completed request written, ...);
//   - every request came back, on its own or through a reset's complete-all (the stand-in
//     reports one that did not);
//   - the life's right answer (life_oracle.h): what each disk read brought back, and how
//     each request that nothing disturbed ended.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vokfuzz {

struct Finding {
    std::string check;  // the stand-in's check name, or this file's own
    std::string message;
};

std::vector<Finding> lifeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report);

}  // namespace vokfuzz
