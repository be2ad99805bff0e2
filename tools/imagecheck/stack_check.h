// How deep each entry point the port driver calls can take the stack: the frame of every
// function from the compiler's stack-usage file (NAME.su, -fstack-usage), along the deepest
// chain of calls the code walk found, each within kStackBudget. An NT x86 thread has a 12 KB
// kernel stack, and the interrupt routine runs on whatever thread it interrupted. The port
// routines' own frames are the port driver's and are not counted; the arguments pushed for
// them are, in the caller's frame.
#pragma once

#include "code_walk.h"
#include "function_symbols.h"

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace imagecheck {

inline constexpr std::size_t kStackBudget = 1024;

struct FrameSize {
    std::size_t bytes = 0;
    bool bounded = true;  // false for "dynamic" without "bounded" (alloca, variable arrays)
};

// By qualifiedName(); a name that occurs more than once (clones, same-named routines of
// several files) keeps the largest frame.
std::map<std::string, FrameSize> readStackUsage(std::istream& file);

struct EntryDepth {
    std::string role;  // "HwStartIo"
    std::string name;  // the function's qualified name
    std::size_t bytes = 0;
    std::vector<std::string> chain;  // qualified names, entry point first
};

struct StackReport {
    std::vector<EntryDepth> entries;
    std::vector<std::string> problems;
};

StackReport checkStack(const CodeWalk& walk, const FunctionTable& functions,
                       const std::map<std::string, FrameSize>& frames);

}  // namespace imagecheck
