/*
 * Compares two report JSON trees and lists the fields that differ. diffReports() works on copies,
 * drops the ignored top-level fields, pairs the requests by id and then walks the rest of the
 * tree. Comparison recurses through value(), object() and array(), adding to one list of
 * differences while the field path grows on the way down. Measured times go through TimeTolerance,
 * and other leaves must be equal.
 */
#include "report_diff.h"

#include "timeline_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace voksim {

namespace {

constexpr const char* kMissing = "(none)";

// Fields that hold a simulated time the run measured, rather than a setting or a count.
bool isMeasuredTime(const std::string& key)
{
    static const std::set<std::string> keys = {"issued",    "started",      "time",
                                               "connected", "disconnected", "simulatedTime"};
    return keys.count(key) != 0;
}

// A signed number passes if it is not negative, so reading it as uint64_t afterwards cannot wrap.
bool isTime(const Json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::string shown(const Json& value)
{
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // Shortens only what is displayed; the comparison itself uses the whole value.
    constexpr std::size_t kLimit = 120;
    if (text.size() > kLimit) text = text.substr(0, kLimit) + "...";
    return text;
}

std::string requestName(const Json& request)
{
    std::string name = "requests[id " + std::to_string(request.value("id", -1));
    if (request.contains("label")) name += " " + Json(request["label"]).dump();
    return name + "]";
}

class Comparison {
public:
    Comparison(const DiffOptions& options) : options_(options) {}

    void value(const std::string& field, const std::string& key, const Json& a, const Json& b)
    {
        // Containers are taken apart first, so that tolerance applies to leaves; an object against
        // an array falls through to the plain inequality below.
        if (a.is_object() && b.is_object()) return object(field, a, b);
        if (a.is_array() && b.is_array()) return array(field, a, b);
        if (isMeasuredTime(key) && isTime(a) && isTime(b)) {
            const std::uint64_t inA = a.get<std::uint64_t>(), inB = b.get<std::uint64_t>();
            if (options_.tolerance.allows(inA, inB)) return;
            // Subtracting the smaller from the larger keeps the unsigned result from wrapping:
            // 5000 against 6250 gives a plus sign and 1250 ns.
            differences_.push_back(
                {field, shown(a), shown(b), (inB > inA ? "+" : "-") + timeText(inB > inA ? inB - inA : inA - inB)});
            return;
        }
        if (a != b) differences_.push_back({field, shown(a), shown(b), ""});
    }

    void object(const std::string& field, const Json& a, const Json& b)
    {
        for (const auto& [key, inA] : a.items()) {
            const std::string inner = field.empty() ? key : field + "." + key;
            if (b.contains(key))
                value(inner, key, inA, b[key]);
            else
                differences_.push_back({inner, shown(inA), kMissing, ""});
        }
        // The first pass has compared the shared keys, so this one looks just for keys that B
        // alone has.
        for (const auto& [key, inB] : b.items()) {
            if (!a.contains(key))
                differences_.push_back({field.empty() ? key : field + "." + key, kMissing, shown(inB), ""});
        }
    }

    void array(const std::string& field, const Json& a, const Json& b)
    {
        const std::size_t common = std::min(a.size(), b.size());
        // Elements get an empty key, so a bare number in a list must match exactly, while times
        // inside listed objects are recognised by their own key.
        for (std::size_t i = 0; i < common; ++i) value(field + "[" + std::to_string(i) + "]", "", a[i], b[i]);
        for (std::size_t i = common; i < a.size(); ++i)
            differences_.push_back({field + "[" + std::to_string(i) + "]", shown(a[i]), kMissing, ""});
        for (std::size_t i = common; i < b.size(); ++i)
            differences_.push_back({field + "[" + std::to_string(i) + "]", kMissing, shown(b[i]), ""});
    }

    // By id: the place in completion order is the request's own "order" field already.
    void requests(const Json& a, const Json& b)
    {
        auto byId = [](const Json& list, int id) -> const Json* {
            // The first entry with the id wins, and an entry without an id counts as -1 on both
            // sides.
            for (const Json& r : list) {
                if (r.value("id", -1) == id) return &r;
            }
            return nullptr;
        };
        for (const Json& inA : a) {
            const Json* inB = byId(b, inA.value("id", -1));
            if (inB)
                object(requestName(inA), inA, *inB);
            else
                differences_.push_back({requestName(inA), "present", kMissing, ""});
        }
        for (const Json& inB : b) {
            if (!byId(a, inB.value("id", -1))) differences_.push_back({requestName(inB), kMissing, "present", ""});
        }
    }

    std::vector<ReportDifference> take() { return std::move(differences_); }

private:
    const DiffOptions& options_;
    std::vector<ReportDifference> differences_;
};

}  // namespace

bool TimeTolerance::allows(std::uint64_t a, std::uint64_t b) const
{
    const std::uint64_t apart = a > b ? a - b : b - a;
    if (apart <= ns) return true;
    // Either allowance is enough. With 0.5 percent, 1000 and 1004 are 4 apart and the limit is
    // 5.02, so they pass.
    return percent > 0 && static_cast<double>(apart) <= static_cast<double>(std::max(a, b)) * percent / 100.0;
}

std::optional<TimeTolerance> TimeTolerance::parse(const std::string& text)
{
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stod also takes leading spaces, signs, "inf" and "nan"; asking for a digit first refuses
    // them. Empty text has already thrown above.
    if (!std::isfinite(number) || number < 0 || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    const std::string unit = text.substr(used);
    TimeTolerance tolerance;
    if (unit == "%") {
        tolerance.percent = number;
        return tolerance;
    }
    double scale = 0;
    if (unit == "ns")
        scale = 1;
    else if (unit == "us")
        scale = 1e3;
    else if (unit == "ms")
        scale = 1e6;
    else if (unit == "s")
        scale = 1e9;
    // A scale still at zero means an unknown or absent unit. The 1e18 cap keeps the product within
    // what llround can return; "0.5us" becomes 500 ns.
    if (scale == 0 || number * scale > 1e18) return std::nullopt;
    tolerance.ns = static_cast<std::uint64_t>(std::llround(number * scale));
    return tolerance;
}

std::vector<ReportDifference> diffReports(const Json& a, const Json& b, const DiffOptions& options)
{
    Json left = a, right = b;
    for (Json* report : {&left, &right}) {
        report->erase("build");
        for (const std::string& key : options.ignored) report->erase(key);
    }
    Comparison comparison(options);
    // Unless both sides have a requests array, the field stays in place and the general walk
    // handles it.
    if (left.contains("requests") && right.contains("requests") && left["requests"].is_array() &&
        right["requests"].is_array()) {
        comparison.requests(left["requests"], right["requests"]);
        left.erase("requests");
        right.erase("requests");
    }
    comparison.object("", left, right);
    return comparison.take();
}

}  // namespace voksim
