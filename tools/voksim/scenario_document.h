// Reading a scenario file into a JSON document within the limits a broken or hostile file
// meets: its size, the nesting depth, duplicate keys and numbers that do not fit are refused
// with the JSON pointer of the place, before any value is looked at.
#pragma once

#include "json_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace voksim {

constexpr std::uintmax_t kMaxScenarioBytes = 8u << 20;
constexpr std::size_t kMaxScenarioNesting = 32;

// Throws ScenarioError.
nlohmann::json parseScenarioText(std::string_view text);
// "-" reads standard input.
nlohmann::json readScenarioDocument(const std::filesystem::path& file);

}  // namespace voksim
