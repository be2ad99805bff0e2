/*
 * Turns the text of a VCD file into a list of timed values per signal and draws those lists as an
 * SVG page. The parser goes line by line through two stages, the header up to $enddefinitions and
 * then the time stamps and values; a map from code to signal index links the two. A signal's first
 * value has to come from the $dumpvars block, and later ones are appended at the current time. The
 * drawing relies on that order: a value lasts until the next change or, if it is the last, until
 * the final time stamp.
 */
#include "vcd_file.h"

#include <algorithm>
#include <sstream>

namespace runoutputs {

namespace {

[[noreturn]] void fail(std::size_t line, const std::string& what)
{
    throw std::runtime_error("vcd line " + std::to_string(line) + ": " + what);
}

}  // namespace

// Both module and name must match, since two modules can hold a signal of the same name; an empty
// module finds those at the top. The returned reference points into signals.
const VcdTrace& VcdFile::signal(const std::string& module, const std::string& name) const
{
    for (const VcdTrace& s : signals) {
        if (s.module == module && s.name == name) return s;
    }
    throw std::runtime_error("vcd: no signal " + module + "." + name);
}

VcdFile parseVcd(const std::string& text)
{
    VcdFile vcd;
    std::map<std::string, std::size_t> byCode;
    std::vector<std::string> modules;
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    bool definitions = true, dumpvars = false, sawTimescale = false;
    std::uint64_t now = 0;
    bool stamped = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (definitions) {
            if (first == "$timescale") {
                std::string unit;
                words >> unit;
                if (unit != "1ns") fail(number, "timescale " + unit + ", expected 1ns");
                sawTimescale = true;
            } else if (first == "$scope") {
                std::string kind, name;
                words >> kind >> name;
                if (kind != "module" || name.empty()) fail(number, "a scope is a named module");
                modules.push_back(name);
            } else if (first == "$upscope") {
                if (modules.empty()) fail(number, "$upscope without a scope");
                modules.pop_back();
            } else if (first == "$var") {
                std::string type, code, name;
                unsigned width = 0;
                words >> type >> width >> code >> name;
                if (type != "wire" || width == 0 || code.empty() || name.empty()) fail(number, "malformed $var");
                if (modules.empty()) fail(number, "a $var outside every scope");
                if (byCode.count(code)) fail(number, "code " + code + " declared twice");
                // The index is taken before the push, so it is that of the entry added next. It
                // stays right when the vector grows, which a pointer would not.
                byCode[code] = vcd.signals.size();
                // The outermost scope is not recorded: a signal directly inside sim gets an empty
                // module, one inside sim and then adapter0_scsi gets adapter0_scsi. Words after
                // the name, such as a [3:0] range, are not read.
                vcd.signals.push_back({modules.size() > 1 ? modules.back() : "", name, width, {}});
            } else if (first == "$enddefinitions") {
                if (!modules.empty()) fail(number, "a scope left open");
                if (!sawTimescale) fail(number, "no timescale");
                definitions = false;
            }
            continue;
        }
        if (first[0] == '#') {
            const std::uint64_t time = std::stoull(first.substr(1));
            // stamped lets the first stamp be #0 although now already starts at 0; after that a
            // repeated time is refused as well as an earlier one.
            if (stamped && time <= now) fail(number, "time " + first + " does not move forward");
            now = time;
            stamped = true;
            continue;
        }
        if (first == "$dumpvars") {
            dumpvars = true;
            continue;
        }
        if (first == "$end") {
            dumpvars = false;
            continue;
        }
        if (!stamped) fail(number, "a value before the first time stamp");
        std::string code;
        std::uint32_t value = 0;
        unsigned width = 1;
        if (first[0] == 'b') {
            words >> code;
            // The digit count is the width: b0001 has five characters, so 4 bits. Leading zeros
            // therefore matter, and a shortened value fails the width check below.
            width = static_cast<unsigned>(first.size() - 1);
            for (char bit : first.substr(1)) {
                if (bit != '0' && bit != '1') fail(number, "bit " + std::string(1, bit) + " in " + first);
                value = value << 1 | static_cast<std::uint32_t>(bit - '0');
            }
        } else if (first[0] == '0' || first[0] == '1') {
            code = first.substr(1);
            value = static_cast<std::uint32_t>(first[0] - '0');
        } else {
            fail(number, "unknown line " + line);
        }
        auto found = byCode.find(code);
        if (found == byCode.end()) fail(number, "undeclared code " + code);
        VcdTrace& signal = vcd.signals[found->second];
        if (width != signal.width) fail(number, "a " + std::to_string(width) + "-bit value for " + signal.name);
        // Inside the $dumpvars block the signal must have no value yet, outside it must already
        // have one, so the two conditions have to agree.
        if (dumpvars != signal.changes.empty())
            fail(number, dumpvars ? "two initial values" : "a change before the initial value");
        signal.changes.emplace_back(now, value);
    }
    if (definitions) throw std::runtime_error("vcd: no $enddefinitions");
    // The last stamp counts even with no change after it, so a closing #6000 sets how long the
    // final values last.
    vcd.end = now;
    return vcd;
}

std::string vcdPicture(const VcdFile& vcd, const std::string& title, std::uint64_t from, std::uint64_t to)
{
    constexpr double kLabel = 200, kWidth = 1100, kRow = 28;
    // At least 1, so that an empty range does not divide by zero.
    const double span = static_cast<double>(std::max<std::uint64_t>(to - from, 1));
    // Maps a time to a horizontal position, held inside the drawn range: from 0 to 1000, time 500
    // lands at 200 + 500 * 1100 / 1000 = 750. std::clamp needs from to be no greater than to.
    auto x = [&](std::uint64_t t) {
        return kLabel + static_cast<double>(std::clamp(t, from, to) - from) * kWidth / span;
    };
    std::ostringstream svg;
    double y = 30;
    for (const VcdTrace& s : vcd.signals) {
        svg << "<text x=\"4\" y=\"" << y + 16 << "\">" << (s.module.empty() ? "" : s.module + ".") << s.name
            << "</text>";
        for (std::size_t i = 0; i < s.changes.size(); ++i) {
            const std::uint64_t begin = s.changes[i].first;
            const std::uint64_t finish = i + 1 < s.changes.size() ? s.changes[i + 1].first : vcd.end;
            if (finish < from || begin > to) continue;
            const std::uint32_t value = s.changes[i].second;
            if (s.width == 1) {
                // SVG y grows downwards, so the high level has the smaller offset.
                const double level = value ? y + 4 : y + 22;
                svg << "<line x1=\"" << x(begin) << "\" x2=\"" << x(finish) << "\" y1=\"" << level << "\" y2=\""
                    << level << "\" stroke=\"#2e7d32\"/><line x1=\"" << x(begin) << "\" x2=\"" << x(begin) << "\" y1=\""
                    << y + 4 << "\" y2=\"" << y + 22 << "\" stroke=\"#2e7d32\"/>";
            } else {
                svg << "<rect x=\"" << x(begin) << "\" width=\"" << std::max(x(finish) - x(begin), 1.0) << "\" y=\""
                    << y + 4 << "\" height=\"18\" fill=\"" << (value ? "#bbdefb" : "#f5f5f5")
                    << "\" stroke=\"#1565c0\"/>";
                if (value)
                    svg << "<text x=\"" << x(begin) + 2 << "\" y=\"" << y + 17 << "\" font-size=\"10\">" << value
                        << "</text>";
            }
        }
        y += kRow;
    }
    std::ostringstream page;
    page << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" << title
         << "</title></head><body style=\"font:12px sans-serif\">"
         << "<h3>" << title << " (" << from << " to " << to
         << " ns)</h3><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLabel + kWidth + 10 << "\" height=\""
         << y + 10 << "\">" << svg.str() << "</svg></body></html>\n";
    return page.str();
}

}  // namespace runoutputs
