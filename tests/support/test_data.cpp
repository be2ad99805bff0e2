/*
 * Makes repeatable byte patterns from a seed and copies whole files or parts of them to and from
 * byte vectors, in binary mode.
 */
#include "tests/support/test_data.h"

#include <fstream>
#include <iterator>

namespace testsupport {

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of this generator repeat quickly (bit 0 just alternates), so the byte comes
        // from bits 16 to 23.
        out[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readFile(const std::filesystem::path& path, std::uint64_t offset, std::size_t size)
{
    // Zero-filled first, so a short read leaves zeros behind: 10 bytes from offset 510 of a
    // 512-byte file are 2 file bytes and 8 zeros.
    Bytes bytes(size, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
