/*
 * Works out the deepest stack use below each driver entry point and holds it against kStackBudget.
 * readStackUsage turns the compiler's usage lines into a map from function name to frame size;
 * checkStack picks the entry points out of the symbol table and asks one DepthFinder for their
 * depths. The finder walks the calls depth first, adds a function's frame to the total of its
 * deepest callee, and keeps results by rva so that the entry points share them. A depth that
 * cannot be worked out comes back empty, with the reason in the report's problems.
 */
#include "stack_check.h"

#include <array>
#include <optional>
#include <regex>
#include <set>
#include <string_view>

namespace imagecheck {

namespace {

// The callbacks the port driver calls, found by their stdcall argument bytes and the ending
// of their name (V520XStartIo, Rel402x_StartIo). HwAdapterState is registered by vok7160 only.
struct EntryRole {
    std::string_view role;
    std::string_view nameEnding;
    // Compared with the raw symbol name, while nameEnding is compared with the qualified one.
    // HwInitialize and HwInterrupt share @4, so the byte count alone cannot tell them apart.
    std::string_view decoration;
    // When false, the absence of such a routine adds no problem.
    bool required;
};

constexpr std::array<EntryRole, 6> kEntryRoles{{
    {"HwFindAdapter", "FindAdapter", "@24", true},
    {"HwInitialize", "Initialize", "@4", true},
    {"HwStartIo", "StartIo", "@8", true},
    {"HwInterrupt", "Interrupt", "@4", true},
    {"HwResetBus", "ResetBus", "@8", true},
    {"HwAdapterState", "AdapterState", "@12", false},
}};

bool endsWith(std::string_view text, std::string_view ending)
{
    // The size test must come first: with a shorter text the subtraction wraps round and substr
    // throws.
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string lastComponent(const std::string& name)
{
    const auto colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

class DepthFinder {
public:
    DepthFinder(const CodeWalk& walk, const FunctionTable& functions, const std::map<std::string, FrameSize>& frames,
                std::vector<std::string>& problems)
        : walk_(walk), functions_(functions), frames_(frames), problems_(problems)
    {}

    // Deepest use from the function at rva, with the chain that reaches it; nothing when it
    // cannot be known (the reason goes to the problems, once per function).
    std::optional<std::pair<std::size_t, std::vector<std::string>>> deepest(std::uint32_t rva)
    {
        // A stored empty result counts as known too, so a function that failed once is not walked
        // again.
        if (const auto known = done_.find(rva); known != done_.end()) return known->second;
        const std::string name = nameOf(rva);
        // The function is still being worked out further up this same descent, so the calls form a
        // cycle. Nothing is stored here; the outer visit receives the empty result and stores its
        // own failure.
        if (!onPath_.insert(rva).second) {
            report("recursion through " + name + ": its depth has no bound");
            return std::nullopt;
        }
        std::optional<std::pair<std::size_t, std::vector<std::string>>> result;
        // The stub test comes before frameOf, which would report a missing figure for a stub.
        const auto frame = isImportThunk(rva, name) ? FrameSize{} : frameOf(name);
        bool known = frame.has_value();
        if (const auto unfollowed = walk_.unfollowedCalls.find(rva); unfollowed != walk_.unfollowedCalls.end()) {
            for (const UnfollowedCall& call : unfollowed->second)
                report(name + " calls through " + call.text + " at " + sim::nt::hex(call.rva) +
                       ", which the check cannot follow");
            // The walk still goes on into the callees, so that their problems are reported in the
            // same run.
            known = false;
        }
        // A callee must exceed this to be taken: one of depth 0, such as a bare import stub, never
        // shows in the chain, and of two equal callees the first stays.
        std::pair<std::size_t, std::vector<std::string>> deepestCallee{0, {}};
        if (const auto callees = walk_.callees.find(rva); callees != walk_.callees.end()) {
            for (std::uint32_t callee : callees->second) {
                const auto below = deepest(callee);
                if (!below)
                    known = false;
                else if (below->first > deepestCallee.first)
                    deepestCallee = *below;
            }
        }
        onPath_.erase(rva);
        if (known) {
            std::vector<std::string> chain{name};
            chain.insert(chain.end(), deepestCallee.second.begin(), deepestCallee.second.end());
            // A 40-byte frame over callees of 16 and 64 bytes gives 104. The dereference holds
            // because known starts false when there is no frame.
            result = std::make_pair(frame->bytes + deepestCallee.first, chain);
        }
        done_[rva] = result;
        return result;
    }

    std::string nameOf(std::uint32_t rva) const
    {
        const FunctionSymbol* symbol = functions_.startingAt(rva);
        return symbol != nullptr ? qualifiedName(symbol->name) : functions_.describe(rva);
    }

private:
    // The import library's stub for a port routine (a jump through its import slot) has no
    // frame of its own.
    bool isImportThunk(std::uint32_t rva, const std::string& name) const
    {
        const auto imports = walk_.importCalls.find(rva);
        return imports != walk_.importCalls.end() && imports->second.count(name) != 0 && !frames_.count(name);
    }

    void report(const std::string& problem)
    {
        if (reported_.insert(problem).second) problems_.push_back(problem);
    }

    std::optional<FrameSize> frameOf(const std::string& name)
    {
        auto frame = frames_.find(name);
        if (frame == frames_.end()) {
            // A C-linkage routine declared in a namespace: the compiler names it qualified,
            // the linker plain.
            const FrameSize* only = nullptr;
            std::size_t matches = 0;
            for (const auto& [suName, size] : frames_)
                if (lastComponent(suName) == name && ++matches == 1) only = &size;
            // A plain F that fits both A::F and B::F is treated like no match, since picking
            // either could give the wrong frame.
            if (matches != 1) {
                report("no stack figure for " + name);
                return std::nullopt;
            }
            return *only;
        }
        if (!frame->second.bounded) {
            report(name + " has a frame of unbounded size");
            return std::nullopt;
        }
        return frame->second;
    }

    const CodeWalk& walk_;
    const FunctionTable& functions_;
    const std::map<std::string, FrameSize>& frames_;
    std::vector<std::string>& problems_;
    // Finished functions by rva. An empty value means the depth cannot be known; a missing key
    // means the function is not finished yet.
    std::map<std::uint32_t, std::optional<std::pair<std::size_t, std::vector<std::string>>>> done_;
    std::set<std::uint32_t> onPath_;
    std::set<std::string> reported_;
};

}  // namespace

std::map<std::string, FrameSize> readStackUsage(std::istream& file)
{
    // "path:line:column:RETURN-TYPE NAME(PARAMETERS)<tab>BYTES<tab>static|dynamic[,bounded]"
    static const std::regex kLine(R"(^.*:[0-9]+:[0-9]+:([^\t]*)\t([0-9]+)\t(.*)$)");
    std::map<std::string, FrameSize> frames;
    std::string line;
    while (std::getline(file, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) continue;
        std::string declaration = match[1].str();
        declaration = declaration.substr(0, declaration.find('('));
        // "int ns::F(int)" has been cut to "int ns::F" and now becomes "ns::F". With no space,
        // rfind gives npos and adding 1 wraps to 0, which keeps the whole text.
        const std::string name = declaration.substr(declaration.rfind(' ') + 1);
        const std::string qualifiers = match[3].str();
        const FrameSize size{std::stoul(match[2].str()),
                             qualifiers == "static" || qualifiers.find("bounded") != std::string::npos};
        auto [entry, inserted] = frames.try_emplace(name, size);
        if (!inserted) {
            // 48 bytes static and 32 dynamic merge into 48 bytes, unbounded: one unbounded variant
            // is enough to mark the name.
            entry->second.bytes = std::max(entry->second.bytes, size.bytes);
            entry->second.bounded = entry->second.bounded && size.bounded;
        }
    }
    return frames;
}

StackReport checkStack(const CodeWalk& walk, const FunctionTable& functions,
                       const std::map<std::string, FrameSize>& frames)
{
    StackReport report;
    // Keeps a reference to report.problems, so its findings land there in order with those added
    // below.
    DepthFinder finder(walk, functions, frames, report.problems);
    for (const EntryRole& role : kEntryRoles) {
        const FunctionSymbol* entry = nullptr;
        for (const FunctionSymbol& symbol : functions.functions())
            if (endsWith(symbol.name, role.decoration) && endsWith(qualifiedName(symbol.name), role.nameEnding))
                entry = &symbol;
        if (entry == nullptr) {
            if (role.required)
                report.problems.push_back("no " + std::string(role.role) + " routine (a stdcall ..." +
                                          std::string(role.nameEnding) + std::string(role.decoration) + ")");
            continue;
        }
        const auto depth = finder.deepest(entry->rva);
        if (!depth) continue;
        report.entries.push_back({std::string(role.role), qualifiedName(entry->name), depth->first, depth->second});
        // Exactly 1024 bytes passes. An entry over the budget stays listed with its chain, which
        // shows where the stack goes.
        if (depth->first > kStackBudget)
            report.problems.push_back(std::string(role.role) + " " + qualifiedName(entry->name) + " uses " +
                                      std::to_string(depth->first) + " bytes of stack, more than the " +
                                      std::to_string(kStackBudget) + " it may");
    }
    return report;
}

}  // namespace imagecheck
