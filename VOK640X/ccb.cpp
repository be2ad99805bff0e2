// The command control block and its scatter/gather list, built in the SRB extension for the
// adapter to read by bus-master access.
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

static_assert(sizeof(V640XCcb) <= V640X_SRB_EXTENSION_SIZE, "the CCB lives in the SRB extension");

BOOLEAN BuildCcb(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V640XCcb* ccb = static_cast<V640XCcb*>(Srb->SrbExtension);
    ULONG i;

    ScsiDebugPrint(3, "BuildCcb: Enter routine\n");

    ccb->OperationCode = CCB_OPERATION_SCATTER_GATHER;

    ccb->TargetLunDirection = static_cast<UCHAR>(static_cast<UCHAR>(Srb->TargetId << CCB_TARGET_SHIFT) | Srb->Lun);
    if ((Srb->SrbFlags & SRB_FLAGS_DATA_OUT) != 0) {
        ccb->TargetLunDirection |= CCB_DIRECTION_OUT;
    } else if ((Srb->SrbFlags & SRB_FLAGS_DATA_IN) != 0) {
        ccb->TargetLunDirection |= CCB_DIRECTION_IN;
    }

    ccb->Control = CCB_CONTROL_VALUE;

    ccb->CdbLength = Srb->CdbLength;
    ScsiPortMoveMemory(ccb->Cdb, Srb->Cdb, Srb->CdbLength);

    for (i = 0; i < sizeof(ccb->Reserved2); ++i) ccb->Reserved2[i] = 0;
    for (i = 0; i < sizeof(ccb->Reserved1); ++i) ccb->Reserved1[i] = 0;

    if (Srb->DataTransferLength > 0) {
        if (!BuildSdl(DeviceExtension, Srb)) return FALSE;
    } else {
        ccb->DataLength = 0;
        ccb->DataPointer = 0;
        ccb->OperationCode = CCB_OPERATION_NO_DATA;
    }

    ccb->TargetStatus = 0;
    ccb->HostStatus = 0;
    return TRUE;
}

BOOLEAN BuildSdl(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V640XCcb* ccb = static_cast<V640XCcb*>(Srb->SrbExtension);
    PUCHAR dataPointer = static_cast<PUCHAR>(Srb->DataBuffer);
    ULONG bytesLeft = Srb->DataTransferLength;
    ULONG entries = 0;
    ULONG length;
    ULONG sdlPhysicalAddress;

    ScsiDebugPrint(3, "BuildSdl: Enter routine\n");

    // The SRB extension is not part of the data buffer, so no SRB is passed.
    sdlPhysicalAddress = ScsiPortGetPhysicalAddress(DeviceExtension, nullptr, &ccb->Sdl[0], &length).u.LowPart;

    do {
        ULONG physicalAddress;

        ScsiDebugPrint(3, "BuildSdl: Data buffer %lx\n", PointerValue(dataPointer));

        physicalAddress = ScsiPortGetPhysicalAddress(DeviceExtension, Srb, dataPointer, &length).u.LowPart;

        ScsiDebugPrint(3, "BuildSdl: Physical address %lx\n", physicalAddress);
        ScsiDebugPrint(3, "BuildSdl: Data length %lx\n", length);
        ScsiDebugPrint(3, "BuildSdl: Bytes left %lx\n", bytesLeft);

        if (length > bytesLeft) length = bytesLeft;

        // A piece without a length would never end the walk, and a twentieth piece would
        // run past the SRB extension: such a buffer cannot be carried.
        if (length == 0 || entries == CCB_SDL_ENTRIES) {
            ScsiDebugPrint(1, "BuildSdl: Data buffer does not fit the scatter/gather list\n");
            return FALSE;
        }

        ccb->Sdl[entries].Length = length;
        ccb->Sdl[entries].Address = physicalAddress;
        entries += 1;

        dataPointer += length;
        bytesLeft -= length;
    } while (bytesLeft != 0);

    ccb->DataLength = entries * sizeof(V640XSdlEntry);
    ScsiDebugPrint(3, "BuildSdl: SDL length is %d\n", ccb->DataLength);

    ccb->DataPointer = sdlPhysicalAddress;

    ScsiDebugPrint(3, "BuildSdl: SDL address is %lx\n", PointerValue(&ccb->Sdl[0]));
    ScsiDebugPrint(3, "BuildSdl: CCB address is %lx\n", PointerValue(ccb));
    return TRUE;
}

}  // namespace VOK640X
