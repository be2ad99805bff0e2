// The command control block and its scatter/gather list, built in the SRB extension.
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

BOOLEAN BuildCcb(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    ScsiDebugPrint(3, "BuildCcb: Enter routine\n");
    Rel402xCcb* ccb = CcbOf(Srb);

    ccb->TargetLunDirection = static_cast<UCHAR>((Srb->TargetId << CCB_TARGET_SHIFT) | Srb->Lun);
    ccb->OperationCode = CCB_OPERATION_SCATTER_GATHER;
    ccb->DataLength = 0;
    ccb->DataPointer = 0;

    ULONG flags = Srb->SrbFlags & SRB_FLAGS_DIRECTION_BYTE;
    BOOLEAN dataIn = (flags & SRB_FLAGS_DATA_IN) != 0;
    BOOLEAN dataOut = (flags & SRB_FLAGS_DATA_OUT) != 0;
    if (dataOut && !dataIn) {
        ccb->TargetLunDirection |= CCB_DIRECTION_OUT;
    } else if (dataIn && !dataOut) {
        ccb->TargetLunDirection |= CCB_DIRECTION_IN;
    } else if (!dataIn) {
        // Neither flag; with both the target decides and the operation stays a transfer.
        ccb->OperationCode = CCB_OPERATION_NO_DATA;
    }

    // Rel402x_StartIo has refused any CDB that does not fit.
    ccb->CdbLength = Srb->CdbLength;
    ScsiPortMoveMemory(ccb->Cdb, Srb->Cdb, Srb->CdbLength);

    ccb->Reserved12 = 0;
    ccb->Reserved16 = 0;
    ccb->Reserved19 = 0;
    ccb->Reserved20 = 0;
    ccb->Control = CCB_CONTROL_DEFAULT;
    // A recycled extension must not carry an abort from an earlier request into this one.
    ccb->AbortSrb = nullptr;

    if (Srb->DataTransferLength > 0 && !BuildSdl(DeviceExtension, Srb)) return FALSE;

    ccb->TargetStatus = CCB_TARGET_STATUS_UNSET;
    return TRUE;
}

BOOLEAN BuildSdl(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    ScsiDebugPrint(3, "BuildSdl: Enter routine\n");
    Rel402xCcb* ccb = CcbOf(Srb);

    ULONG length;
    ULONG sdlPhysical = ScsiPortGetPhysicalAddress(DeviceExtension, nullptr, ccb->Sdl, &length).u.LowPart;

    PUCHAR cursor = static_cast<PUCHAR>(Srb->DataBuffer);
    ULONG bytesLeft = Srb->DataTransferLength;
    ULONG entry = 0;

    while (bytesLeft > 0) {
        ScsiDebugPrint(1, "BuildSdl: Data buffer %lx\n", PrintableAddress(cursor));
        ULONG run;
        SCSI_PHYSICAL_ADDRESS physical = ScsiPortGetPhysicalAddress(DeviceExtension, Srb, cursor, &run);
        ScsiDebugPrint(1, "BuildSdl: Physical address %lx\n", physical.u.LowPart);
        ScsiDebugPrint(1, "BuildSdl: Data length %lx\n", run);
        ScsiDebugPrint(1, "BuildSdl: Bytes left %lx\n", bytesLeft);

        // A buffer the port driver cannot translate, or one broken into more pieces than
        // the SDL holds, cannot be described to the adapter; nothing is written past it.
        if (run == 0 || entry == REL402X_SDL_ENTRIES) {
            ScsiDebugPrint(0, "BuildSdl: Data buffer does not fit the SDL\n");
            return FALSE;
        }
        if (bytesLeft < run) run = bytesLeft;

        ccb->Sdl[entry].Length = run;
        ccb->Sdl[entry].Address = physical.u.LowPart;
        entry += 1;

        cursor += run;
        bytesLeft -= run;
    }

    ccb->DataLength = entry * sizeof(Rel402xSdlEntry);
    ScsiDebugPrint(1, "BuildSdl: SDL length is %lx\n", ccb->DataLength);
    ccb->DataPointer = sdlPhysical;
    ScsiDebugPrint(1, "BuildSdl: SDL address is %lx\n", PrintableAddress(ccb->Sdl));
    ScsiDebugPrint(1, "BuildSdl: CCB address is %lx\n", PrintableAddress(ccb));
    return TRUE;
}

}  // namespace vok7160
