// The write watch: a watched range's writes are found by page protection, and what a read of
// the watch finds is what a comparison with a copy taken at the start would have found.
#include "sim/machine/write_watch.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 4;

// Four pages of their own, filled with a pattern; the watch covers the range from 100 bytes
// into the first page to 100 bytes before the end of the last.
class WriteWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* pages = mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        memory = static_cast<std::uint8_t*>(pages);
        for (std::size_t i = 0; i < kPages * kPage; ++i) memory[i] = static_cast<std::uint8_t>(i * 7);
        begin = memory + 100;
    }
    void TearDown() override { munmap(memory, kPages * kPage); }

    std::uint8_t* memory = nullptr;
    std::uint8_t* begin = nullptr;
    const std::size_t length = kPages * kPage - 200;
};

struct WriteCase {
    const char* name;
    std::function<void(std::uint8_t* begin)> write;  // writes relative to the watched range
    std::size_t expected;  // SIZE_MAX: none (the range's length)
};

const WriteCase kCases[] = {
    {"NoWrite", [](std::uint8_t*) {}, SIZE_MAX},
    {"OneByte", [](std::uint8_t* b) { b[5000] ^= 1; }, 5000},
    {"TheSameValueAgain", [](std::uint8_t* b) { b[5000] = b[5000]; }, SIZE_MAX},
    {"TheLastByte", [](std::uint8_t* b) { b[kPages * kPage - 201] ^= 1; }, kPages* kPage - 201},
    {"BeforeTheRangeInItsFirstPage", [](std::uint8_t* b) { b[-50] ^= 1; }, SIZE_MAX},
    {"LaterPageFirstThenAnEarlierOne",
     [](std::uint8_t* b) {
         b[3 * kPage] ^= 1;
         b[kPage + 7] ^= 1;
     },
     kPage + 7},
    {"TwiceOnOnePageKeepsTheFirstBytes",
     [](std::uint8_t* b) {
         b[20] ^= 1;
         b[10] ^= 1;
         b[20] ^= 1;  // back to what it was: only byte 10 differs now
     },
     10},
    {"AMoveAcrossAPageBoundary",
     [](std::uint8_t* b) {
         std::uint8_t bytes[64];
         std::memset(bytes, 0xA5, sizeof bytes);
         std::memcpy(b + 2 * kPage - 132, bytes, sizeof bytes);  // ends 32 bytes into the third page
     },
     2 * kPage - 132},
};

class WriteWatchCases : public WriteWatchTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteWatchCases, FindsTheFirstChangedByteAsACopyWould)
{
    std::vector<std::uint8_t> copy(begin, begin + length);
    sim::WriteWatch watch(begin, length);
    GetParam().write(begin);

    std::size_t byCopy = std::mismatch(copy.begin(), copy.end(), begin).first - copy.begin();
    const std::size_t expected = GetParam().expected == SIZE_MAX ? length : GetParam().expected;
    EXPECT_EQ(watch.firstChange(), expected);
    EXPECT_EQ(watch.firstChange(), byCopy);
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteWatchCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteWatchTest, PagesAreWritableAgainOnceTheWatchEnds)
{
    {
        sim::WriteWatch watch(begin, length);
        begin[kPage] = 1;
    }
    // Unwritten pages too: a write now must not fault into a watch that is gone.
    for (std::size_t page = 0; page < kPages; ++page) memory[page * kPage + 150] = 0x5A;
    EXPECT_EQ(memory[3 * kPage + 150], 0x5A);
}

TEST_F(WriteWatchTest, WatchesOfSeparateRangesSeeOnlyTheirOwnWrites)
{
    sim::WriteWatch low(memory, kPage);
    sim::WriteWatch high(memory + 2 * kPage, kPage);
    memory[2 * kPage + 9] ^= 1;
    EXPECT_EQ(low.firstChange(), kPage);
    EXPECT_EQ(high.firstChange(), 9u);
}

}  // namespace
