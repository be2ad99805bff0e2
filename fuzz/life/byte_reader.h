// Reads a fuzz input as streams of small decisions. One input feeds two readers: the
// requests read from its front and the settings (port, adapters, devices) from its back,
// as a fuzzed-data provider takes its integers from the end. A mutation of one byte then
// changes one decision and leaves the rest of the life as it was, and a short input is
// spent on requests rather than on settings. Once the two ends meet every read answers 0,
// the first and plainest choice of each decision (no fault, no reset, a read of the first
// device), so that any input, even an empty one, decodes to a whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vokfuzz {

// The input both readers share, and how far each end has been read.
class SharedInput {
public:
    explicit SharedInput(std::span<const std::uint8_t> bytes) : bytes_(bytes), back_(bytes.size()) {}

    bool exhausted() const { return front_ >= back_; }
    std::uint8_t takeFront() { return exhausted() ? 0 : bytes_[front_++]; }
    std::uint8_t takeBack() { return exhausted() ? 0 : bytes_[--back_]; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t front_ = 0;
    std::size_t back_;
};

class ByteReader {
public:
    enum class End { Front, Back };

    ByteReader(SharedInput& input, End end) : input_(&input), end_(end) {}

    std::uint8_t byte() { return end_ == End::Front ? input_->takeFront() : input_->takeBack(); }

    // A value in [0, count); count 0 or 1 gives 0 without reading.
    std::uint32_t below(std::uint32_t count)
    {
        if (count <= 1) return 0;
        std::uint32_t value = count <= 0x100 ? byte() : count <= 0x10000 ? word() : dword();
        return value % count;
    }

    // True for `outOf256` of the 256 byte values, the highest ones: rare choices stay rare
    // under mutation, and a used-up input says no to all of them.
    bool chance(unsigned outOf256) { return byte() >= 256 - outOf256; }

    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t dword() { return static_cast<std::uint32_t>(word()) | static_cast<std::uint32_t>(word()) << 16; }

    // One of the entries of a table; a used-up input takes the first.
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N])
    {
        return table[below(N)];
    }

    bool exhausted() const { return input_->exhausted(); }

private:
    SharedInput* input_;
    End end_;
};

}  // namespace vokfuzz
