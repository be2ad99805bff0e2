// The data hash gives one value whichever build of it the processor gets, at every length the
// hash treats differently (short inputs, the 16/128/240-byte boundaries, stripes and blocks,
// a tail) and at every alignment of the buffer.
#include "sim/port/data_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DataHash, TheSse2AndAvx2BuildsAgree)
{
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
    std::vector<std::uint8_t> bytes(65536 + 64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    for (std::size_t length :
         {0u, 1u, 3u, 4u, 8u, 9u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 1025u, 4096u, 65535u, 65536u}) {
        for (std::size_t offset : {0u, 1u, 7u}) {
            const std::uint8_t* at = bytes.data() + offset;
            EXPECT_EQ(sim::port::dataHashSse2(at, length), sim::port::dataHashAvx2(at, length))
                << length << " bytes at offset " << offset;
        }
    }
}

TEST(DataHash, IsXxh3OfTheBytes)
{
    // XXH3-64 with seed 0 of the empty input and of "abc", as the algorithm defines them.
    EXPECT_EQ(sim::port::dataHash({}), 0x2D06800538D394C2ull);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(sim::port::dataHash(abc), 0x78AF5F94892F3950ull);
}

}  // namespace
