// The trap's region of host address space: reserved PROT_NONE, so that any access to it
// faults; slices of it are handed out page-aligned with one unmapped guard page after each,
// so an access just past a mapping still traps but belongs to no slice. The region also holds
// the handler that serves its accesses and counts what the handler did with them.
//
// The region stays reserved for the life of the process. Its owner publishes its bounds to the
// host build's inline plain-access check (published_region.h) while a handler serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/machine/trap/x86_decode.h"

namespace sim {

class TrapHandler {
public:
    virtual ~TrapHandler() = default;
    // Serve a trapped access. Returning false marks the access as refused (counted by
    // WindowTrap::refused()); a refused read yields all ones and a refused write is dropped.
    virtual bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) = 0;
    virtual bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) = 0;
    // An instruction the decoder does not know touched the region; the process cannot go on
    // with it, so the handler is told before the default fault action.
    virtual void undecodable(std::uintptr_t address, const std::string& instructionBytes) = 0;
};

namespace trap {

class TrapRegion {
public:
    explicit TrapRegion(std::size_t bytes);
    TrapRegion(const TrapRegion&) = delete;
    TrapRegion& operator=(const TrapRegion&) = delete;

    // Publishes the region's bounds (`served`) or an empty region (not served).
    void publish(bool served) const;

    std::uintptr_t reserve(std::size_t length);
    void release(std::uintptr_t slice);
    bool contains(std::uintptr_t address) const { return address - base_ < size_; }

    void setHandler(TrapHandler* handler) { handler_ = handler; }
    TrapHandler* handler() const { return handler_; }

    // An access to the region, given to the handler; a refusal reads all ones or drops the
    // write. Needs an attached handler.
    std::uint32_t serveRead(std::uintptr_t address, unsigned width)
    {
        std::uint32_t value = 0;
        if (!handler_->trappedRead(address, width, value)) {
            ++refused_;
            value = x86::maskOf(width);
        }
        return value & x86::maskOf(width);
    }
    void serveWrite(std::uintptr_t address, unsigned width, std::uint32_t value)
    {
        if (!handler_->trappedWrite(address, width, value & x86::maskOf(width))) ++refused_;
    }

    // One more instruction (or `count` more) that touched the region was served.
    void countServed(unsigned count = 1) { served_ += count; }
    std::uint64_t served() const { return served_; }
    std::uint64_t refused() const { return refused_; }

private:
    std::uintptr_t base_ = 0;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    std::size_t held_ = 0;  // slices handed out and not given back
    TrapHandler* handler_ = nullptr;
    std::uint64_t served_ = 0;
    std::uint64_t refused_ = 0;
};

}  // namespace trap
}  // namespace sim
