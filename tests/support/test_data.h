// Test data: deterministic byte patterns and whole or partial image files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Deterministic non-trivial bytes; different seeds give different contents, and the bytes do
// not repeat with a short period, so that misplaced or repeated data shows.
Bytes pattern(std::size_t size, std::uint32_t seed);

// The whole file (empty when it cannot be read).
Bytes readFile(const std::filesystem::path& path);
// `size` bytes from `offset`; what lies past the end of the file reads as zero.
Bytes readFile(const std::filesystem::path& path, std::uint64_t offset, std::size_t size);
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace testsupport
