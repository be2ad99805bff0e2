// Numbers as the simulator's messages and reports show them: "0x" and upper-case hex digits,
// at least `digits` of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string hexText(std::uint64_t value, int digits = 0)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace sim
