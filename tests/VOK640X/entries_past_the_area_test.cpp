// The incoming entries end with Mbi[3], the last byte of the mailbox area; whatever lies
// behind it is none of the adapter's. Here the interrupt routine runs alone, against a port
// driver reduced to what it calls, on a mailbox area followed by five bytes laid out as one
// more entry that names the CCB being handled: a repeat of its report, an abort's answer, or
// the completion beside an abort's answer. None of them may change what the driver does, and
// the driver may not write them.
#include "VOK640X/VOK640X.h"
#include "VOK640X/v640x_registers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace v640x_test {
namespace {

using VOK640X::V640XCcb;
using VOK640X::V640XMailbox;
using VOK640X::V640XMailboxArea;

#pragma pack(push, 1)
struct AreaWithBytesBehind {
    V640XMailboxArea area;
    V640XMailbox behind;  // five bytes shaped as a fifth incoming entry
};
#pragma pack(pop)
static_assert(offsetof(AreaWithBytesBehind, behind) == sizeof(V640XMailboxArea), "the bytes follow Mbi[3]");

// What the reduced port driver saw.
struct PortRecord {
    PUCHAR ioBase = nullptr;
    const V640XCcb* ccb = nullptr;  // the only CCB with a virtual address
    VOK640X::V640XLuExtension* unit = nullptr;  // the only logical unit
    std::vector<const SCSI_REQUEST_BLOCK*> completed;
    std::vector<ULONG> uniqueIds;
};
PortRecord* record = nullptr;

// Physical addresses are host addresses: the host build is a 32-bit program.
ULONG physicalOf(const void* host) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(host)); }

void writeEntry(volatile V640XMailbox& entry, UCHAR code, ULONG address)
{
    entry.Code = code;
    for (int i = 0; i < 4; ++i) entry.CcbAddress[i] = static_cast<UCHAR>(address >> (8 * i));
}

struct BehindCase {
    const char* name;
    UCHAR handledCode;  // in Mbi[0]
    bool abortPending;  // the CCB carries an abort request
    UCHAR behindCode;  // the code in the bytes behind Mbi[3]
    UCHAR requestStatus;  // SrbStatus of the CCB's own request afterwards
    bool requestCompleted;  // the CCB's own request is completed
    bool abortCompleted;  // the abort request is completed, with SRB_STATUS_ABORT_FAILED
};

class EntriesPastTheArea : public ::testing::TestWithParam<BehindCase> {
protected:
    void SetUp() override { record = &port; }
    void TearDown() override { record = nullptr; }

    PortRecord port;
};

TEST_P(EntriesPastTheArea, AreNeitherReadAsEntriesNorWritten)
{
    const BehindCase& c = GetParam();
    std::array<UCHAR, 4> ports{};
    AreaWithBytesBehind memory{};
    alignas(4) std::array<UCHAR, VOK640X::V640X_SRB_EXTENSION_SIZE> srbExtension{};
    SCSI_REQUEST_BLOCK request{};
    SCSI_REQUEST_BLOCK abort{};
    VOK640X::V640XLuExtension unit{&request};

    auto* ccb = reinterpret_cast<V640XCcb*>(srbExtension.data());
    ccb->Srb = &request;
    ccb->AbortSrb = c.abortPending ? &abort : nullptr;
    request.SrbExtension = ccb;
    request.SrbStatus = SRB_STATUS_PENDING;
    abort.Function = SRB_FUNCTION_ABORT_COMMAND;
    abort.NextSrb = &request;
    abort.SrbStatus = SRB_STATUS_PENDING;

    writeEntry(memory.area.Mbi[0], c.handledCode, physicalOf(ccb));
    writeEntry(memory.behind, c.behindCode, physicalOf(ccb));
    const AreaWithBytesBehind before = memory;

    VOK640X::V640XDeviceExtension extension{};
    extension.MailboxArea = &memory.area;
    extension.IoBase = ports.data();
    port.ioBase = ports.data();
    port.ccb = ccb;
    port.unit = &unit;

    ASSERT_EQ(VOK640X::V640XInterrupt(&extension), TRUE);

    EXPECT_EQ(std::memcmp(&memory.behind, &before.behind, sizeof memory.behind), 0) << "the bytes behind Mbi[3]";
    EXPECT_EQ(memory.area.Mbi[0].Code, VOK640X::MBI_FREE);
    EXPECT_TRUE(port.uniqueIds.empty()) << "nothing logged; first id "
                                        << (port.uniqueIds.empty() ? 0 : port.uniqueIds[0]);
    std::vector<const SCSI_REQUEST_BLOCK*> expected;
    if (c.requestCompleted) expected.push_back(&request);
    if (c.abortCompleted) expected.push_back(&abort);
    EXPECT_EQ(port.completed, expected);
    EXPECT_EQ(request.SrbStatus, c.requestStatus);
    EXPECT_EQ(abort.SrbStatus, c.abortCompleted ? SRB_STATUS_ABORT_FAILED : SRB_STATUS_PENDING);
}

// Each row meets one of the routine's looks for another entry naming the same CCB: a second
// report of the same code, an abort's answer waiting beside a completion, and a completion
// beside an abort's answer. The bytes behind are only ever seen past the last entry.
INSTANTIATE_TEST_SUITE_P(Behind, EntriesPastTheArea,
                         ::testing::Values(BehindCase{"the_same_report_again", VOK640X::MBI_COMPLETED, false,
                                                      VOK640X::MBI_COMPLETED, SRB_STATUS_SUCCESS, true, false},
                                           BehindCase{"an_abort_answer_beside_a_completion", VOK640X::MBI_COMPLETED,
                                                      true, VOK640X::MBI_NOT_FOUND, SRB_STATUS_SUCCESS, true, false},
                                           BehindCase{"a_completion_beside_an_abort_answer", VOK640X::MBI_NOT_FOUND,
                                                      true, VOK640X::MBI_COMPLETED, SRB_STATUS_TIMEOUT, true, true}),
                         [](const ::testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v640x_test

// The port driver, reduced to the routines the interrupt routine calls: the adapter reports
// a full incoming mailbox, physical addresses are host addresses, one CCB and one logical
// unit are known.
UCHAR NTAPI ScsiPortReadPortUchar(PUCHAR Port)
{
    return Port == v640x_test::record->ioBase + VOK640X::INTERRUPT_FLAGS ? VOK640X::INTERRUPT_MBI_FULL
                                                                         : VOK640X::STATUS_READY;
}

VOID NTAPI ScsiPortWritePortUchar(PUCHAR, UCHAR) {}

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress)
{
    SCSI_PHYSICAL_ADDRESS address{};
    address.u.LowPart = UlongAddress;
    return address;
}

PVOID NTAPI ScsiPortGetVirtualAddress(PVOID, SCSI_PHYSICAL_ADDRESS PhysicalAddress)
{
    const auto* ccb = v640x_test::record->ccb;
    return PhysicalAddress.u.LowPart == v640x_test::physicalOf(ccb) ? const_cast<VOK640X::V640XCcb*>(ccb) : nullptr;
}

PVOID NTAPI ScsiPortGetLogicalUnit(PVOID, UCHAR, UCHAR, UCHAR) { return v640x_test::record->unit; }

VOID NTCDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...)
{
    if (NotificationType != RequestComplete) return;
    va_list arguments;
    va_start(arguments, HwDeviceExtension);
    v640x_test::record->completed.push_back(va_arg(arguments, PSCSI_REQUEST_BLOCK));
    va_end(arguments);
}

VOID NTAPI ScsiPortLogError(PVOID, PSCSI_REQUEST_BLOCK, UCHAR, UCHAR, UCHAR, ULONG, ULONG UniqueId)
{
    v640x_test::record->uniqueIds.push_back(UniqueId);
}

VOID NTCDECL ScsiDebugPrint(ULONG, PCCHAR, ...) {}
