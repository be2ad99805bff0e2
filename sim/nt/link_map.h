// Reading the map file that the NT image link writes (ld -Map): the address a symbol was
// given. The image itself is stripped, so the map is where its entry symbol can be checked.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>

namespace sim::nt {

// The address of a C symbol in its stdcall-decorated form without the leading underscore
// ("DriverEntry@8"); the map may list it with or without that underscore. Nothing when the
// map does not define it.
std::optional<std::uint32_t> linkMapSymbolAddress(std::istream& map, std::string_view symbol);

}  // namespace sim::nt
