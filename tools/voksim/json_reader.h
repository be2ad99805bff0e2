// Reading a scenario file strictly: every value is checked where it is read, every object
// refuses fields nobody asked for, and every error names the place in the file as a JSON
// pointer ("/adapters/0/devices/1/image"), so that a user can find it at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace voksim {

class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string path, const std::string& message)
        : std::runtime_error((path.empty() ? std::string("/") : path) + ": " + message),
          path_(std::move(path)),
          reason_(message)
    {}
    const std::string& path() const { return path_; }
    // A problem with the file as a whole (it cannot be read, it is too large): no place.
    static ScenarioError aboutFile(const std::string& message) { return ScenarioError(message); }
    // The message without the place.
    const std::string& reason() const { return reason_; }

private:
    explicit ScenarioError(const std::string& message) : std::runtime_error(message), reason_(message) {}

    std::string path_;
    std::string reason_;
};

class JsonValue;

// A key as one token of a JSON pointer ("~" and "/" escaped).
std::string pointerToken(const std::string& key);

// Durations are held in nanoseconds; these bounds keep every sum of them far from wrapping.
constexpr std::int64_t kMaxDurationNs = 1'000'000LL * 1'000'000'000LL;  // 1,000,000 s
constexpr std::int64_t kMaxPerByteDurationNs = 1'000'000'000LL;  // 1 s per byte

// An object whose fields are taken one by one; finish() refuses whatever was not taken.
class JsonObject {
public:
    JsonObject(const nlohmann::json& value, std::string path);

    bool has(const std::string& key) const;
    JsonValue at(const std::string& key);  // required
    std::optional<JsonValue> find(const std::string& key);  // optional
    const std::string& path() const { return path_; }
    void finish() const;

private:
    const nlohmann::json& value_;
    std::string path_;
    std::set<std::string> taken_;
};

class JsonValue {
public:
    JsonValue(const nlohmann::json& value, std::string path) : value_(&value), path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    const nlohmann::json& raw() const { return *value_; }

    JsonObject object() const;
    std::vector<JsonValue> array() const;
    std::string string() const;
    bool boolean() const;
    // A number given as a JSON number or as a string in decimal or 0x-hex.
    std::uint64_t unsignedInteger(std::uint64_t maximum = UINT64_MAX) const;
    std::int64_t integer() const;
    // A duration: a number of microseconds, or a string with a unit: "250ms", "5us", "2s", "100ns";
    // at most `maximumNs`.
    std::int64_t durationNs(std::int64_t maximumNs = kMaxDurationNs) const;
    // Bytes as a hex string ("28 00 00 ..." or "2800..."), or an array of numbers.
    std::vector<std::uint8_t> bytes() const;
    // One of the given names.
    std::string choice(const std::vector<std::string>& names) const;

    [[noreturn]] void fail(const std::string& message) const { throw ScenarioError(path_, message); }

private:
    const nlohmann::json* value_;
    std::string path_;
};

}  // namespace voksim
