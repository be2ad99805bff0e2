// Plain memory accesses to device windows. Some driver paths dereference a mapped window
// directly instead of calling the port driver's register routines. The port stand-in hands
// out every mapping from a region of host address space that traps any access; the fault
// handler decodes the x86 instruction that faulted (the plain moves and zero/sign-extending
// loads of 8, 16 and 32 bits that compilers emit for a volatile access), lets the handler
// perform the access, writes the result into the faulting context and resumes after the
// instruction. One trap serves the process: the signal handler is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class TrapHandler {
public:
    virtual ~TrapHandler() = default;
    // Serve a trapped access. Returning false marks the access as refused (reported through
    // refused()); a refused read yields all ones and a refused write is dropped.
    virtual bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) = 0;
    virtual bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) = 0;
    // An instruction the decoder does not know touched the region; the process cannot go on
    // with it, so the handler is told before the default fault action.
    virtual void undecodable(std::uintptr_t address, const std::string& instructionBytes) = 0;
};

class WindowTrap {
public:
    // The process-wide trap, created on first use with a reserved region of `regionBytes`.
    static WindowTrap& instance();

    // A fresh page-aligned slice of trapping address space, never handed out twice.
    std::uintptr_t reserve(std::size_t length);
    bool contains(std::uintptr_t address) const { return address - base_ < size_; }

    // Only one handler at a time (the running port stand-in); nullptr detaches.
    void setHandler(TrapHandler* handler) { handler_ = handler; }
    TrapHandler* handler() const { return handler_; }

    std::uint64_t trapsServed() const { return served_; }

private:
    WindowTrap();
    friend struct WindowTrapSignal;

    std::uintptr_t base_ = 0;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    TrapHandler* handler_ = nullptr;
    std::uint64_t served_ = 0;
};

}  // namespace sim
