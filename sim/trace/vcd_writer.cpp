/*
 * Writes the waveform as a stream, in the order the events come in. The constructor checks the
 * signal list and writes the header and the initial values, so the set of signals is fixed from
 * then on. For each event, event() looks up the signal, lets settlePulses() write the pulse ends
 * that are already due, and passes the masked value to change(), which stamps the time and writes
 * the value. byEvent_ and pulseEnds_ refer to signals by their index in declared_. Pulse ends are
 * written only when a later matching event or finish() comes, so finish() belongs after the last
 * event.
 */
#include "sim/trace/vcd_writer.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// VCD identifier codes: printable characters '!'..'~', more of them for more signals.
std::string codeFor(std::size_t index)
{
    std::string code;
    do {
        // Base-94 digits, the lowest first: index 0 gives "!", 93 gives "~", and 94 gives "!"
        // followed by a double quote.
        code += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return code;
}

// Signal and Interrupt events drive the same kind of wire; Phase and Device events their own.
char driverClass(TraceKind kind)
{
    switch (kind) {
    case TraceKind::Phase: return 'P';
    case TraceKind::Device: return 'D';
    default: return 'S';
    }
}

std::string eventKey(const std::string& scope, TraceKind kind, const std::string& name)
{
    // The NUL separators keep scope and name apart, so "a" with "bc" and "ab" with "c" give
    // different keys.
    return scope + '\0' + driverClass(kind) + '\0' + name;
}

std::string moduleName(std::string scope)
{
    // Only the name in the header changes; events are still matched against the scope as it was
    // given.
    for (char& c : scope) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
    return scope;
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, std::vector<VcdSignal> signals, std::string scope, VcdVectors vectors)
    : out_(out)
{
    // Counted apart from declared_.size(), because a split signal uses one code per bit.
    std::size_t codes = 0;
    std::set<std::pair<std::string, std::string>> names;
    for (VcdSignal& signal : signals) {
        if (signal.width == 0 || signal.width > 32) {
            throw std::invalid_argument("vcd: signal '" + signal.name + "' must be 1 to 32 bits wide");
        }
        if (!names.emplace(signal.scope, signal.name).second) {
            throw std::invalid_argument("vcd: signal '" + signal.name + "' is declared twice");
        }
        if (signal.event.empty()) signal.event = signal.name;
        // The key is built before the signal is moved from, and after an empty event name has been
        // replaced. The map holds an index because declared_ may still reallocate while it grows.
        if (!byEvent_.emplace(eventKey(signal.scope, signal.kind, signal.event), declared_.size()).second) {
            throw std::invalid_argument("vcd: two signals are driven by event '" + signal.event + "'");
        }
        Declared declared{std::move(signal), codeFor(codes++), {}, 0};
        if (vectors == VcdVectors::Bits && declared.signal.width > 1) {
            declared.bits.push_back(declared.code);
            // Bit 0 shares the signal's own code, so an 8-bit signal takes seven more here.
            for (unsigned bit = 1; bit < declared.signal.width; ++bit) declared.bits.push_back(codeFor(codes++));
        }
        declared_.push_back(std::move(declared));
    }
    out_ << "$version vok simulator $end\n";
    out_ << "$timescale 1ns $end\n";
    out_ << "$scope module " << scope << " $end\n";
    // Unscoped signals first, then one module per scope in the order the scopes appear.
    std::vector<std::string> scopes{""};
    for (const Declared& d : declared_) {
        if (std::find(scopes.begin(), scopes.end(), d.signal.scope) == scopes.end()) scopes.push_back(d.signal.scope);
    }
    for (const std::string& inner : scopes) {
        if (!inner.empty()) out_ << "$scope module " << moduleName(inner) << " $end\n";
        for (const Declared& d : declared_) {
            if (d.signal.scope != inner) continue;
            if (!d.bits.empty()) {
                for (std::size_t bit = 0; bit < d.bits.size(); ++bit) {
                    out_ << "$var wire 1 " << d.bits[bit] << ' ' << d.signal.name << '_' << bit << " $end\n";
                }
                continue;
            }
            out_ << "$var wire " << d.signal.width << ' ' << d.code << ' ' << d.signal.name;
            if (d.signal.width > 1) out_ << " [" << d.signal.width - 1 << ":0]";
            out_ << " $end\n";
        }
        if (!inner.empty()) out_ << "$upscope $end\n";
    }
    out_ << "$upscope $end\n";
    out_ << "$enddefinitions $end\n";
    out_ << "#0\n$dumpvars\n";
    // With all bits marked as changed, a split signal writes each of its wires, although the
    // values are still 0.
    for (const Declared& d : declared_) writeValue(d, 0xFFFFFFFFu);
    out_ << "$end\n";
}

std::vector<VcdSignal> VcdWriter::scsiBusSignals(const std::vector<unsigned>& interruptLines)
{
    std::vector<VcdSignal> signals;
    for (const char* name : {"BSY", "SEL", "RST", "ATN", "ACK", "REQ", "MSG", "CD", "IO"}) signals.push_back({name, 1});
    signals.push_back({"DATA", 8});
    // The name has to match the one event() builds from an interrupt's line number.
    for (unsigned line : interruptLines) signals.push_back({"IRQ" + std::to_string(line), 1});
    return signals;
}

TraceKinds VcdWriter::kinds() const
{
    return traceKindBit(TraceKind::Signal) | traceKindBit(TraceKind::Interrupt) | traceKindBit(TraceKind::Phase) |
           traceKindBit(TraceKind::Device);
}

VcdWriter::Declared* VcdWriter::find(const std::string& source, TraceKind kind, const std::string& name)
{
    auto found = byEvent_.find(eventKey(source, kind, name));
    // A signal declared for this very source wins over an unscoped one of the same event name.
    if (found == byEvent_.end()) found = byEvent_.find(eventKey("", kind, name));
    return found == byEvent_.end() ? nullptr : &declared_[found->second];
}

void VcdWriter::event(const TraceEvent& event)
{
    Declared* declared = nullptr;
    switch (event.kind) {
    case TraceKind::Signal:
    case TraceKind::Phase:
    case TraceKind::Device: declared = find(event.source, event.kind, event.name); break;
    // Interrupts are looked up without their source, so only an unscoped "IRQ<line>" signal
    // receives them.
    case TraceKind::Interrupt: declared = find("", event.kind, "IRQ" + std::to_string(event.address)); break;
    default: return;
    }
    if (declared == nullptr) return;
    // Pulse ends that are due come before this change, so that time stamps keep rising.
    settlePulses(event.time);
    // Shifting a 32-bit value by 32 is undefined, so the full width has its own case. A width of 8
    // gives 0xFF.
    std::uint32_t mask = declared->signal.width >= 32 ? 0xFFFFFFFFu : (1u << declared->signal.width) - 1;
    change(*declared, event.time, event.value & mask);
    // The pulse is counted from the time the change is written at, which may be later than the
    // event's own. A repeated value also gets a new end: with a pulse of 100, the same value at 0
    // and 60 falls at 160, not 100.
    if (declared->signal.pulse > 0)
        pulseEnds_.emplace(std::max(event.time, written_) + declared->signal.pulse, declared - declared_.data());
}

void VcdWriter::finish(SimTime end)
{
    settlePulses(end);
    stamp(end);
    out_.flush();
}

void VcdWriter::settlePulses(SimTime time)
{
    while (!pulseEnds_.empty() && pulseEnds_.begin()->first <= time) {
        auto [at, index] = *pulseEnds_.begin();
        // The entry goes first, so that the search below finds only other ends of this signal.
        pulseEnds_.erase(pulseEnds_.begin());
        // A later change of the same signal has its own end.
        bool superseded = false;
        for (const auto& [later, other] : pulseEnds_) superseded = superseded || other == index;
        if (!superseded) change(declared_[index], at, 0);
    }
}

void VcdWriter::change(Declared& declared, SimTime time, std::uint32_t value)
{
    if (declared.value == value) return;
    const std::uint32_t changed = declared.value ^ value;
    // Stored before writeValue(), which reads the new value from the signal; the stamp must
    // precede the value line it applies to.
    declared.value = value;
    stamp(time);
    writeValue(declared, changed);
}

void VcdWriter::writeValue(const Declared& declared, std::uint32_t changedBits)
{
    for (std::size_t bit = 0; bit < declared.bits.size(); ++bit) {
        // Going from 5 to 7 changes only bit 1, so a single wire is written.
        if ((changedBits >> bit) & 1) out_ << ((declared.value >> bit) & 1 ? '1' : '0') << declared.bits[bit] << '\n';
    }
    if (!declared.bits.empty()) return;
    if (declared.signal.width == 1) {
        out_ << (declared.value ? '1' : '0') << declared.code << '\n';
        return;
    }
    out_ << 'b';
    // Highest bit first, as VCD wants it: 7 in an 8-bit signal is written as b00000111. The
    // decrement in the condition lets the unsigned counter stop after bit 0.
    for (unsigned bit = declared.signal.width; bit-- > 0;) out_ << ((declared.value >> bit) & 1 ? '1' : '0');
    out_ << ' ' << declared.code << '\n';
}

void VcdWriter::stamp(SimTime time)
{
    // Changes at the same time share one stamp, and time 0 is already in the header.
    if (time <= written_) return;
    written_ = time;
    out_ << '#' << time << '\n';
}

}  // namespace sim
