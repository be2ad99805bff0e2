// Reads a fuzz input as a stream of small decisions. Every read takes the next byte (or
// bytes) of the input, so that a mutation of one byte changes one decision and the rest of
// the life stays as it was; once the input is used up every read answers 0, the first
// choice of each decision, so that any input, even an empty one, decodes to a whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vokfuzz {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte() { return next_ < bytes_.size() ? bytes_[next_++] : 0; }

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

    // One of the entries of a table.
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N])
    {
        return table[below(N)];
    }

    bool exhausted() const { return next_ >= bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

}  // namespace vokfuzz
