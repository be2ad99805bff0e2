// Finding the entry symbol in the map file of the image link.
#include "sim/nt/link_map.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Lines as the NT image link writes them.
constexpr const char* kMap = R"(
                0x00010000                        __image_base__ = 0x10000
 .text          0x00011000       0x40 nt/vok520x/entry.o
                0x00011000                DriverEntry@80
 .text          0x00011040      0x2a0 nt/vok520x/discovery.o
                0x00011040                V520XFindAdapter@24
                0x00011d60                DriverEntry@8
 *(.text$*)
                0x00012000                _ScsiPortInitialize@16 = 0x12000
                0x00012010                _Underscored@4
)";

struct Lookup {
    const char* symbol;
    // Empty when the lookup must find nothing.
    std::optional<std::uint32_t> address;
};

class LinkMapLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(LinkMapLookup, FindsOnlyTheExactDefinition)
{
    std::istringstream map(kMap);
    EXPECT_EQ(sim::nt::linkMapSymbolAddress(map, GetParam().symbol), GetParam().address);
}

// DriverEntry@8 must pass over the earlier DriverEntry@80, and the bare DriverEntry must match
// neither. Underscored@4 is found although the map writes it with a leading underscore.
// ScsiPortInitialize@16 must not be found, because its line is an assignment ("= 0x12000") and not
// a plain definition.
INSTANTIATE_TEST_SUITE_P(Symbols, LinkMapLookup,
                         ::testing::Values(Lookup{"DriverEntry@8", 0x11d60}, Lookup{"Underscored@4", 0x12010},
                                           Lookup{"ScsiPortInitialize@16", std::nullopt},
                                           Lookup{"DriverEntry", std::nullopt}, Lookup{"Missing@0", std::nullopt}));

}  // namespace
