// A VCD file read back as a waveform viewer reads it, strictly: the header, the declared
// signals with their modules, and every value change in time order. A file a viewer would
// reject (an undeclared code, a value of the wrong width, time going back) is an error.
// The picture of it, an SVG page for a browser, is what the timeline test takes a
// screenshot of.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace runoutputs {

struct VcdTrace {
    std::string module;  // "adapter0_scsi"; empty at the top
    std::string name;
    unsigned width = 1;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> changes;  // (time, value), the first at #0
};

struct VcdFile {
    std::vector<VcdTrace> signals;
    std::uint64_t end = 0;  // the last time stamp
    const VcdTrace& signal(const std::string& module, const std::string& name) const;
};

// Throws std::runtime_error naming the line of the first problem.
VcdFile parseVcd(const std::string& text);

// A page that draws every signal of the file between `from` and `to` (ns), as a viewer would.
std::string vcdPicture(const VcdFile& vcd, const std::string& title, std::uint64_t from, std::uint64_t to);

}  // namespace runoutputs
