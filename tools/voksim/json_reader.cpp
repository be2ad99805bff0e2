/*
 * Walks a parsed JSON document through two light views that carry the JSON pointer of where they
 * stand. JsonObject hands out its fields as JsonValue and notes each one taken, so finish() has to
 * come after the last field is read. JsonValue checks the type and range, converts, or throws
 * ScenarioError with its path. Both views refer to the document without copying it, so it must
 * outlive them.
 */
#include "json_reader.h"

#include "printable_text.h"

#include <cctype>
#include <charconv>

namespace voksim {

namespace {

std::string child(const std::string& path, const std::string& key) { return path + "/" + pointerToken(key); }

// Picks the largest unit that divides the value exactly, so nothing is rounded: 1,500,000 ns is
// not whole milliseconds and gives "1500us".
std::string durationText(std::int64_t ns)
{
    if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + "s";
    if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
    if (ns % 1'000 == 0) return std::to_string(ns / 1'000) + "us";
    return std::to_string(ns) + "ns";
}

std::string typeName(const nlohmann::json& v) { return v.type_name(); }

// Takes the whole text or nothing: a sign, a space or trailing letters leave `end` short of the
// end or set `error`, as does a number above 64 bits. "0x" alone is too short for the prefix test,
// is read as decimal and stops at the x, so it is refused too.
std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// One pass over the key, so the "~" of an escape is never escaped again: "a/b~c" gives "a~1b~0c".
std::string pointerToken(const std::string& key)
{
    std::string token;
    for (char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

JsonObject::JsonObject(const nlohmann::json& value, std::string path) : value_(value), path_(std::move(path))
{
    if (!value_.is_object()) throw ScenarioError(path_, "expected an object, found " + typeName(value_));
}

// Does not mark the field as taken: one that is only asked about here is still refused by
// finish().
bool JsonObject::has(const std::string& key) const { return value_.contains(key); }

JsonValue JsonObject::at(const std::string& key)
{
    auto it = value_.find(key);
    // The error names the object, since a missing field has no place of its own.
    if (it == value_.end()) throw ScenarioError(path_, "missing field \"" + key + "\"");
    taken_.insert(key);
    return JsonValue(*it, child(path_, key));
}

std::optional<JsonValue> JsonObject::find(const std::string& key)
{
    auto it = value_.find(key);
    if (it == value_.end()) return std::nullopt;
    taken_.insert(key);
    return JsonValue(*it, child(path_, key));
}

void JsonObject::finish() const
{
    for (auto it = value_.begin(); it != value_.end(); ++it) {
        // Stops at the first field not taken and names that field's own place.
        if (!taken_.count(it.key())) throw ScenarioError(child(path_, it.key()), "unknown field");
    }
}

JsonObject JsonValue::object() const { return JsonObject(*value_, path_); }

std::vector<JsonValue> JsonValue::array() const
{
    if (!value_->is_array()) fail("expected an array, found " + typeName(*value_));
    std::vector<JsonValue> items;
    for (std::size_t i = 0; i < value_->size(); ++i) items.emplace_back((*value_)[i], path_ + "/" + std::to_string(i));
    return items;
}

std::string JsonValue::string() const
{
    if (!value_->is_string()) fail("expected a string, found " + typeName(*value_));
    return value_->get<std::string>();
}

bool JsonValue::boolean() const
{
    if (!value_->is_boolean()) fail("expected true or false, found " + typeName(*value_));
    return value_->get<bool>();
}

std::uint64_t JsonValue::unsignedInteger(std::uint64_t maximum) const
{
    std::optional<std::uint64_t> value;
    if (value_->is_number_unsigned())
        value = value_->get<std::uint64_t>();
    else if (value_->is_number_integer() && value_->get<std::int64_t>() >= 0)
        value = value_->get<std::uint64_t>();
    else if (value_->is_string())
        value = parseUnsigned(value_->get<std::string>());
    else
        fail("expected a non-negative integer, found " + typeName(*value_));
    // Only the string branch can leave `value` empty, so reading the value as a string here cannot
    // fail.
    if (!value) fail(quotedValue(value_->get<std::string>()) + " is not a non-negative integer (decimal or 0x-hex)");
    if (*value > maximum) fail(std::to_string(*value) + " is out of range (at most " + std::to_string(maximum) + ")");
    return *value;
}

std::int64_t JsonValue::integer() const
{
    if (value_->is_number_integer()) return value_->get<std::int64_t>();
    // Strings take this path, which knows no sign: a negative value can only be given as a JSON
    // number.
    return static_cast<std::int64_t>(unsignedInteger(INT64_MAX));
}

std::int64_t JsonValue::durationNs(std::int64_t maximumNs) const
{
    const std::string tooLong = " is longer than " + durationText(maximumNs);
    if (value_->is_number()) {
        if (value_->is_number_float() ||
            (value_->is_number_integer() && !value_->is_number_unsigned() && value_->get<std::int64_t>() < 0)) {
            fail("expected a whole, non-negative number of microseconds");
        }
        const std::uint64_t us = value_->get<std::uint64_t>();
        // Compared in microseconds before multiplying, so the product below stays within maximumNs
        // and cannot overflow.
        if (us > static_cast<std::uint64_t>(maximumNs / 1000)) fail(std::to_string(us) + "us" + tooLong);
        return static_cast<std::int64_t>(us) * 1000;
    }
    if (!value_->is_string()) fail("expected a duration such as \"250ms\", found " + typeName(*value_));
    std::string text = value_->get<std::string>();
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    std::string unit = text.substr(digits);
    // Only decimal digits were counted, so "0x10ms" splits into "0" and the unit "x10ms", and
    // "1.5s" into "1" and ".5s"; both are refused. "250ms" gives 250 times 1,000,000 ns.
    std::optional<std::uint64_t> count = parseUnsigned(text.substr(0, digits));
    std::int64_t scale = 0;
    if (unit == "ns")
        scale = 1;
    else if (unit == "us")
        scale = 1000;
    else if (unit == "ms")
        scale = 1000 * 1000;
    else if (unit == "s")
        scale = 1000 * 1000 * 1000;
    // A scale still 0 means the unit is unknown; this must be refused before the division by it
    // below.
    if (!count || scale == 0)
        fail(quotedValue(text) + " is not a duration (a whole number followed by ns, us, ms or s)");
    if (*count > static_cast<std::uint64_t>(maximumNs / scale)) fail(quotedValue(text) + tooLong);
    return static_cast<std::int64_t>(*count) * scale;
}

std::vector<std::uint8_t> JsonValue::bytes() const
{
    std::vector<std::uint8_t> out;
    if (value_->is_array()) {
        for (const JsonValue& item : array()) out.push_back(static_cast<std::uint8_t>(item.unsignedInteger(0xFF)));
        return out;
    }
    // Two hex digits per byte and one space between bytes: "28 0 0 ..." would otherwise pair
    // digits across bytes and read as a different, shorter CDB.
    const std::string text = string();
    // Each step covers two digits and the space after them; the last pair needs no space. An empty
    // string gives no bytes.
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const bool pair = at + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) &&
                          std::isxdigit(static_cast<unsigned char>(text[at + 1]));
        const bool separated = at + 2 >= text.size() || text[at + 2] == ' ';
        if (!pair || !separated) {
            fail(quotedValue(text) + " is not hex bytes (two hex digits per byte, one space between: \"28 00 00\")");
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    }
    return out;
}

std::string JsonValue::choice(const std::vector<std::string>& names) const
{
    std::string value = string();
    for (const std::string& name : names) {
        if (name == value) return value;
    }
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + ("\"" + name + "\"");
    fail(quotedValue(value) + " is not one of " + list);
}

}  // namespace voksim
