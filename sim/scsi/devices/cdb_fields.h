#pragma once
// Big-endian field access for CDBs and parameter data.
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::scsi {

inline std::uint32_t getBe16(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
inline std::uint32_t getBe24(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}
inline std::uint32_t getBe32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

inline void putBe16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void putBe24(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 16);
    putBe16(b, at + 1, v);
}
inline void putBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    putBe16(b, at, v >> 16);
    putBe16(b, at + 2, v);
}

// CDB length implied by the group code of an operation code; 0 for the
// reserved and vendor-unique groups, which this target does not decode.
inline std::size_t cdbLengthForOpcode(std::uint8_t op)
{
    switch (op >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 5: return 12;
    default: return 0;
    }
}

}  // namespace sim::scsi
