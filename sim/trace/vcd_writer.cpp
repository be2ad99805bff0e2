#include "sim/trace/vcd_writer.h"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// VCD identifier codes: printable characters '!'..'~', more of them for more signals.
std::string codeFor(std::size_t index)
{
    std::string code;
    do {
        code += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return code;
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, std::vector<VcdSignal> signals, std::string scope) : out_(out)
{
    for (VcdSignal& signal : signals) {
        if (signal.width == 0 || signal.width > 32) {
            throw std::invalid_argument("vcd: signal '" + signal.name + "' must be 1 to 32 bits wide");
        }
        if (!byName_.emplace(signal.name, declared_.size()).second) {
            throw std::invalid_argument("vcd: signal '" + signal.name + "' is declared twice");
        }
        declared_.push_back({std::move(signal), codeFor(declared_.size()), 0});
    }
    out_ << "$version vok simulator $end\n";
    out_ << "$timescale 1ns $end\n";
    out_ << "$scope module " << scope << " $end\n";
    for (const Declared& d : declared_) {
        out_ << "$var wire " << d.signal.width << ' ' << d.code << ' ' << d.signal.name;
        if (d.signal.width > 1) out_ << " [" << d.signal.width - 1 << ":0]";
        out_ << " $end\n";
    }
    out_ << "$upscope $end\n";
    out_ << "$enddefinitions $end\n";
    out_ << "#0\n$dumpvars\n";
    for (const Declared& d : declared_) writeValue(d);
    out_ << "$end\n";
}

std::vector<VcdSignal> VcdWriter::scsiBusSignals(const std::vector<unsigned>& interruptLines)
{
    std::vector<VcdSignal> signals;
    for (const char* name : {"BSY", "SEL", "RST", "ATN", "ACK", "REQ", "MSG", "CD", "IO"}) signals.push_back({name, 1});
    signals.push_back({"DATA", 8});
    for (unsigned line : interruptLines) signals.push_back({"IRQ" + std::to_string(line), 1});
    return signals;
}

void VcdWriter::event(const TraceEvent& event)
{
    std::unordered_map<std::string, std::size_t>::iterator found;
    if (event.kind == TraceKind::Signal) {
        found = byName_.find(event.name);
    } else if (event.kind == TraceKind::Interrupt) {
        found = byName_.find("IRQ" + std::to_string(event.address));
    } else {
        return;
    }
    if (found == byName_.end()) return;
    Declared& declared = declared_[found->second];
    std::uint32_t mask = declared.signal.width >= 32 ? 0xFFFFFFFFu : (1u << declared.signal.width) - 1;
    change(declared, event.time, event.value & mask);
}

void VcdWriter::finish(SimTime end)
{
    stamp(end);
    out_.flush();
}

void VcdWriter::change(Declared& declared, SimTime time, std::uint32_t value)
{
    if (declared.value == value) return;
    declared.value = value;
    stamp(time);
    writeValue(declared);
}

void VcdWriter::writeValue(const Declared& declared)
{
    if (declared.signal.width == 1) {
        out_ << (declared.value ? '1' : '0') << declared.code << '\n';
        return;
    }
    out_ << 'b';
    for (unsigned bit = declared.signal.width; bit-- > 0;) out_ << ((declared.value >> bit) & 1 ? '1' : '0');
    out_ << ' ' << declared.code << '\n';
}

void VcdWriter::stamp(SimTime time)
{
    if (time <= written_) return;
    written_ = time;
    out_ << '#' << time << '\n';
}

}  // namespace sim
