#include "sim/nt/link_map.h"

#include <charconv>
#include <sstream>
#include <string>

namespace sim::nt {

// A symbol definition in the map is a line of exactly two fields, the address in hex and the
// name ("                0x00011000                DriverEntry@8"); section and input-file lines
// have more fields, assignments have "=".
std::optional<std::uint32_t> linkMapSymbolAddress(std::istream& map, std::string_view symbol)
{
    const std::string plain(symbol);
    const std::string underscored = "_" + plain;
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream fields(line);
        std::string address, name, extra;
        if (!(fields >> address >> name) || (fields >> extra)) continue;
        if ((name != plain && name != underscored) || address.rfind("0x", 0) != 0 || address.size() < 3) continue;
        std::uint32_t value = 0;
        const char* end = address.data() + address.size();
        const auto [stop, error] = std::from_chars(address.data() + 2, end, value, 16);
        if (error == std::errc{} && stop == end) return value;
    }
    return std::nullopt;
}

}  // namespace sim::nt
