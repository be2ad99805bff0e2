// Memory the port driver owns on the miniport's behalf: the uncached extension, the SRB
// extensions and data buffers (all carved from the machine's physical memory, so that a
// bus-master adapter reaches them), their physical and virtual translations, and the
// logical-unit extensions.
//
// ScsiPortGetPhysicalAddress with an SRB translates within that SRB's data buffer; without
// one, within the adapter's uncached extension or an SRB extension of a request the miniport
// holds. The length returned is the physically contiguous run from the address to the end
// of that buffer, or for a data buffer to the end of its last page
// (settings.physicalRunsPastTransfer). ScsiPortGetVirtualAddress translates back only into
// the uncached and SRB extensions; anything else gives NULL without complaint, since the
// miniports use it to check an address the adapter handed back.
//
// Chosen calls with an SRB report a run of 0 bytes (settings.zeroLengthPhysicalRunCalls).
//
// ScsiPortGetLogicalUnit answers null where the settings refuse the address (a port driver
// that knows no such unit), otherwise the unit's extension, created zero-filled on demand.
#include "sim/port/active_call.h"
#include "sim/machine/hex_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace sim::port {

namespace {

bool within(const void* address, const std::uint8_t* block, std::uint32_t size)
{
    auto* byte = static_cast<const std::uint8_t*>(address);
    return block != nullptr && byte >= block && byte < block + size;
}

SCSI_PHYSICAL_ADDRESS physicalAddress(std::uint32_t value)
{
    SCSI_PHYSICAL_ADDRESS address;
    address.QuadPart = value;
    return address;
}

}  // namespace

PVOID PortDriverImpl::getUncachedExtension(PVOID extension, PPORT_CONFIGURATION_INFORMATION, ULONG bytes)
{
    count(Routine::GetUncachedExtension);
    Adapter* adapter = adapterOf(extension, "ScsiPortGetUncachedExtension");
    if (adapter == nullptr) return nullptr;
    ActiveCall* active = activeCall();
    if (active == nullptr || active->callback != Callback::HwFindAdapter || active->adapter != adapter) {
        violate("uncached-extension-out-of-turn",
                "ScsiPortGetUncachedExtension was called outside the find-adapter call of " + adapterName(*adapter));
        return nullptr;
    }
    if (adapter->uncachedAsked) {
        violate("uncached-extension-twice",
                "ScsiPortGetUncachedExtension was called a second time for " + adapterName(*adapter));
        return bytes <= adapter->uncachedSize ? adapter->uncached : nullptr;
    }
    adapter->uncachedAsked = true;
    if (settings_.uncachedExtensionFails || bytes == 0) return nullptr;
    adapter->uncached = allocateGuarded(bytes, settings_.extensionPlacement, settings_.uncachedOffsetInPage % kPageSize,
                                        {GuardedKind::UncachedExtension, adapter->findCall});
    adapter->uncachedSize = bytes;
    return adapter->uncached;
}

SCSI_PHYSICAL_ADDRESS PortDriverImpl::getPhysicalAddress(PVOID extension, PSCSI_REQUEST_BLOCK srb, PVOID address,
                                                         PULONG length)
{
    count(Routine::GetPhysicalAddress);
    if (length != nullptr) *length = 0;
    Adapter* adapter = adapterOf(extension, "ScsiPortGetPhysicalAddress");
    if (adapter == nullptr) return physicalAddress(0);

    const std::uint8_t* block = nullptr;
    std::uint32_t blockSize = 0;
    if (srb != nullptr) {
        Request* request = requestOf(srb);
        if (request == nullptr || request->state != RequestState::Outstanding) {
            violate("physical-address-invalid",
                    "ScsiPortGetPhysicalAddress was given an SRB that the miniport does not hold");
            return physicalAddress(0);
        }
        block = static_cast<const std::uint8_t*>(srb->DataBuffer);
        blockSize = srb->DataTransferLength;
        if (!within(address, block, blockSize) || !machine_.physical().contains(address)) {
            violate("physical-address-invalid",
                    "ScsiPortGetPhysicalAddress of " + hexText(reinterpret_cast<std::uintptr_t>(address)) +
                        " with the SRB of " + requestName(*request) + ", which lies outside its data buffer");
            return physicalAddress(0);
        }
    } else {
        if (within(address, adapter->uncached, adapter->uncachedSize)) {
            block = adapter->uncached;
            blockSize = adapter->uncachedSize;
        } else {
            block = srbExtensionBlock(*adapter, address);
            blockSize = miniports_[adapter->miniport].init.SrbExtensionSize;
        }
        if (block == nullptr) {
            violate("physical-address-invalid",
                    "ScsiPortGetPhysicalAddress without an SRB of " +
                        hexText(reinterpret_cast<std::uintptr_t>(address)) +
                        ", which lies in neither the uncached extension nor an SRB extension");
            return physicalAddress(0);
        }
    }
    std::optional<std::uint32_t> physical = machine_.physical().physicalOf(address);
    if (!physical) return physicalAddress(0);
    auto* byte = static_cast<const std::uint8_t*>(address);
    if (srb != nullptr) {
        const auto& zero = settings_.zeroLengthPhysicalRunCalls;
        if (std::find(zero.begin(), zero.end(), physicalRunCalls_++) != zero.end()) return physicalAddress(*physical);
    }
    const std::uint8_t* end = block + blockSize;
    if (srb != nullptr && settings_.physicalRunsPastTransfer) end = pageEndOf(end);
    auto toEnd = static_cast<std::uint32_t>(end - byte);
    if (length != nullptr) *length = machine_.physical().contiguousRun(address, toEnd);
    return physicalAddress(*physical);
}

PVOID PortDriverImpl::getVirtualAddress(PVOID extension, SCSI_PHYSICAL_ADDRESS address)
{
    count(Routine::GetVirtualAddress);
    Adapter* adapter = adapterOf(extension, "ScsiPortGetVirtualAddress");
    if (adapter == nullptr || address.u.HighPart != 0) return nullptr;
    std::uint8_t* host = machine_.physical().hostOf(address.u.LowPart);
    if (host == nullptr) return nullptr;
    if (within(host, adapter->uncached, adapter->uncachedSize)) return host;
    return srbExtensionBlock(*adapter, host) != nullptr ? host : nullptr;
}

const std::uint8_t* PortDriverImpl::srbExtensionBlock(const Adapter& adapter, const void* address) const
{
    ULONG extensionSize = miniports_[adapter.miniport].init.SrbExtensionSize;
    for (const std::uint8_t* block : adapter.srbExtensionPool) {
        if (within(address, block, extensionSize)) return block;
    }
    return nullptr;
}

void* PortDriverImpl::logicalUnit(Adapter& adapter, UCHAR pathId, UCHAR targetId, UCHAR lun, bool create)
{
    unsigned buses = adapter.config.NumberOfBuses == 0 ? 1 : adapter.config.NumberOfBuses;
    if (pathId >= buses || targetId >= SCSI_MAXIMUM_TARGETS || lun >= SCSI_MAXIMUM_LOGICAL_UNITS) return nullptr;
    std::uint32_t key = std::uint32_t{pathId} << 16 | std::uint32_t{targetId} << 8 | lun;
    auto found = adapter.logicalUnits.find(key);
    if (found != adapter.logicalUnits.end()) return found->second.base();
    if (!create) return nullptr;
    ULONG size = miniports_[adapter.miniport].init.SpecificLuExtensionSize;
    HeapBlock extension = allocateHeapBlock(size, {GuardedKind::LogicalUnitExtension, adapter.findCall, key});
    void* base = extension.base();
    adapter.logicalUnits.emplace(key, std::move(extension));
    return base;
}

bool PortDriverImpl::refusesLogicalUnit(const Adapter& adapter, UCHAR pathId, UCHAR targetId, UCHAR lun) const
{
    if (settings_.refuseEveryLogicalUnit) return true;
    if (settings_.refuseLogicalUnitsOutsideBus) {
        const PORT_CONFIGURATION_INFORMATION& config = adapter.config;
        unsigned buses = config.NumberOfBuses == 0 ? 1 : config.NumberOfBuses;
        if (pathId >= buses || targetId >= config.MaximumNumberOfTargets || lun >= SCSI_MAXIMUM_LOGICAL_UNITS)
            return true;
        if (pathId < std::size(config.InitiatorBusId) && static_cast<UCHAR>(config.InitiatorBusId[pathId]) == targetId)
            return true;
    }
    const auto& refused = settings_.refusedLogicalUnits;
    return std::find(refused.begin(), refused.end(), LogicalUnitAddress{pathId, targetId, lun}) != refused.end();
}

PVOID PortDriverImpl::getLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun)
{
    count(Routine::GetLogicalUnit);
    Adapter* adapter = adapterOf(extension, "ScsiPortGetLogicalUnit");
    if (adapter == nullptr || refusesLogicalUnit(*adapter, pathId, targetId, lun)) return nullptr;
    return logicalUnit(*adapter, pathId, targetId, lun, true);
}

}  // namespace sim::port
