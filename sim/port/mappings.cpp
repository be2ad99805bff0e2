// Device bases and every access through them.
//
// ScsiPortGetDeviceBase hands out a fresh slice of the trap region for each mapping, never
// reused, so that a plain access through any mapping traps and an access through a released
// one can still be told from an access to nowhere. The address keeps the page offset of the
// physical address, as the platform's mapping does. The register and port routines and the
// trapped plain accesses translate an address through the mapping table (a one-entry cache
// per space in front of it, holding live mappings only), then reach the machine's address
// space through the window cached in the mapping. The settings may refuse chosen calls
// (null, no mapping), as a port driver that cannot map a range does. The machine's boards sit
// on system bus 0: a range mapped on a further bus of the interface type reaches none of
// them and floats, so that one board is never found, and driven, from two buses at once. A
// miniport's mistake (an address in no mapping, a released mapping, the wrong routine for the
// space) is a contract violation; the access then floats: it is charged a bus cycle, reads
// all ones and writes nothing.
#include "sim/port/active_call.h"
#include "sim/machine/hex_text.h"

#include <algorithm>
#include <cstdio>

namespace sim::port {

namespace {

const char* spaceTag(Space space) { return space == Space::Io ? "io" : "mem"; }

}  // namespace

PVOID PortDriverImpl::getDeviceBase(PVOID extension, INTERFACE_TYPE, ULONG busNumber, SCSI_PHYSICAL_ADDRESS address,
                                    ULONG length, BOOLEAN inIoSpace)
{
    count(Routine::GetDeviceBase);
    Adapter* owner = adapterOf(extension, "ScsiPortGetDeviceBase");
    if (owner == nullptr) return nullptr;
    Space space = inIoSpace ? Space::Io : Space::Memory;
    std::uint32_t physical = address.u.LowPart;
    const auto& refused = settings_.refusedDeviceBaseCalls;
    if (std::find(refused.begin(), refused.end(), deviceBaseCalls_++) != refused.end()) {
        if (machine_.trace().enabled()) {
            traceCall("ScsiPortGetDeviceBase", physical,
                      std::string(spaceTag(space)) + " " + hexText(physical) + "+" + hexText(length) + " refused");
        }
        return nullptr;
    }
    if (length == 0 || address.u.HighPart != 0 || static_cast<std::uint64_t>(physical) + length > 0x100000000ull) {
        violate("device-base-invalid", "ScsiPortGetDeviceBase of " + std::to_string(length) + " bytes at " +
                                           hexText(static_cast<std::uint64_t>(address.QuadPart)) +
                                           " names no range a bus has; no mapping was made");
        return nullptr;
    }
    std::uint32_t pageOffset = physical & (kPageSize - 1);
    std::uintptr_t slice = WindowTrap::instance().reserve(pageOffset + length);

    Mapping& mapping = mappingTable_.emplace_back();
    mapping.virtualBase = slice + pageOffset;
    mapping.setLength(length);
    mapping.space = space;
    mapping.physicalBase = physical;
    mapping.onEmptyBus = busNumber != 0;
    mapping.record = mappingRecords_.size();
    mapping.counts.assign(std::min<std::uint32_t>(length, Mapping::kDenseCounts), 0);

    MappingRecord record;
    record.space = space;
    record.physicalBase = physical;
    record.length = length;
    record.virtualBase = mapping.virtualBase;
    record.findCall = owner->findCall;
    record.adapter = owner->index;
    mappingRecords_.push_back(record);

    if (machine_.trace().enabled()) {
        traceCall("ScsiPortGetDeviceBase", physical,
                  std::string(spaceTag(space)) + " " + hexText(physical) + "+" + hexText(length) + " -> " +
                      hexText(mapping.virtualBase));
    }
    return reinterpret_cast<PVOID>(mapping.virtualBase);
}

void PortDriverImpl::freeDeviceBase(PVOID extension, PVOID mappedAddress)
{
    count(Routine::FreeDeviceBase);
    if (adapterOf(extension, "ScsiPortFreeDeviceBase") == nullptr) return;
    auto address = reinterpret_cast<std::uintptr_t>(mappedAddress);
    auto found = std::find_if(mappingTable_.begin(), mappingTable_.end(),
                              [&](const Mapping& m) { return m.virtualBase == address; });
    if (found == mappingTable_.end()) {
        violate("free-unmapped",
                "ScsiPortFreeDeviceBase of " + hexText(address) + ", which no ScsiPortGetDeviceBase returned");
        return;
    }
    if (!found->alive) {
        violate("free-twice", "ScsiPortFreeDeviceBase of the " + std::string(spaceTag(found->space)) + " mapping of " +
                                  hexText(found->physicalBase) + ", which was already released");
        return;
    }
    found->alive = false;
    mappingRecords_[found->record].alive = false;
    // A released mapping leaves the fast path, so that the next access through it is judged.
    for (Mapping*& last : lastMapping_) {
        if (last == &*found) last = &noMapping_;
    }
    if (machine_.trace().enabled()) {
        traceCall("ScsiPortFreeDeviceBase", found->physicalBase,
                  std::string(spaceTag(found->space)) + " " + hexText(found->physicalBase));
    }
}

Mapping* PortDriverImpl::findMapping(std::uintptr_t address, unsigned width)
{
    // The last mapping that starts at or below the address is the only one that can hold it.
    auto after = std::upper_bound(mappingTable_.begin(), mappingTable_.end(), address,
                                  [](std::uintptr_t a, const Mapping& m) { return a < m.virtualBase; });
    if (after == mappingTable_.begin()) return nullptr;
    Mapping& candidate = *(after - 1);
    return candidate.covers(address, width) ? &candidate : nullptr;
}

Mapping* PortDriverImpl::resolve(Routine routine, Space space, std::uintptr_t address, unsigned width)
{
    Mapping* mapping = findMapping(address, width);
    const char* name = routineName(routine);
    if (mapping == nullptr) {
        violate("access-unmapped", std::string(name) + " at " + hexText(address) + " (" + std::to_string(width) +
                                       " bytes), which lies in no mapped range");
    } else if (!mapping->alive) {
        violate("access-released", std::string(name) + " at " + hexText(address) + " through the released " +
                                       spaceTag(mapping->space) + " mapping of " + hexText(mapping->physicalBase));
    } else if (mapping->space != space) {
        violate("access-wrong-space", std::string(name) + " at " + hexText(address) + " is a " +
                                          (space == Space::Io ? "port" : "memory") + " access through the " +
                                          (mapping->space == Space::Io ? "I/O-space" : "memory-space") +
                                          " mapping of " + hexText(mapping->physicalBase));
    } else {
        lastMapping_[static_cast<std::size_t>(space)] = mapping;
        return mapping;
    }
    machine_.clock().advance(machine_.space(space).floatingCost(width));
    return nullptr;
}

void PortDriverImpl::traceAccess(TraceKind kind, Routine routine, const Mapping& mapping, std::uint32_t physical,
                                 unsigned width, std::uint32_t value)
{
    TraceEvent event;
    event.time = machine_.clock().now();
    event.kind = kind;
    event.source = "port";
    event.name = routineName(routine);
    event.address = physical;
    event.value = value;
    event.width = width;
    event.text = spaceTag(mapping.space);
    machine_.trace().emit(event);
}

// A plain access through a mapping behaves as the memory cycle it is; through an I/O-space
// mapping it is the wrong kind of access (a port is reached with the port routines only).
bool PortDriverImpl::trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value)
{
    // Each width gets a body of its own, as each register routine does.
    switch (width) {
    case 1: return plainRead(address, 1, value);
    case 2: return plainRead(address, 2, value);
    case 4: return plainRead(address, 4, value);
    default: return plainRead(address, width, value);
    }
}

bool PortDriverImpl::trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value)
{
    switch (width) {
    case 1: return plainWrite(address, 1, value);
    case 2: return plainWrite(address, 2, value);
    case 4: return plainWrite(address, 4, value);
    default: return plainWrite(address, width, value);
    }
}

void PortDriverImpl::undecodable(std::uintptr_t address, const std::string& instructionBytes)
{
    violate("access-undecodable", "a plain access at " + hexText(address) +
                                      " uses an instruction the trap cannot serve (" + instructionBytes + ")");
    std::fprintf(stderr, "port stand-in: %s\n", violations_.back().message.c_str());
}

const RoutineCounters& PortDriverImpl::counters() const
{
    counters_.calls.clear();
    for (std::size_t r = 0; r < routineCalls_.size(); ++r) {
        if (routineCalls_[r] != 0) counters_.calls[routineName(static_cast<Routine>(r))] = routineCalls_[r];
    }
    counters_.registerAccesses.clear();
    auto add = [&](const Mapping& mapping, std::uint32_t offset, std::uint64_t n) {
        counters_
            .registerAccesses[std::string(spaceTag(mapping.space)) + ":" + hexText(mapping.physicalBase + offset)] += n;
    };
    for (const Mapping& mapping : mappingTable_) {
        for (std::uint32_t offset = 0; offset < mapping.counts.size(); ++offset) {
            if (mapping.counts[offset] != 0) add(mapping, offset, mapping.counts[offset]);
        }
        for (const auto& [offset, n] : mapping.sparseCounts) add(mapping, offset, n);
    }
    return counters_;
}

}  // namespace sim::port
