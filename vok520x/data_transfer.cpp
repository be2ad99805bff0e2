// Data phase transfer: byte by byte through the 5380 with the REQ/ACK handshake, or, for the
// five read and write operation codes, in 128-byte blocks through the host buffer while the
// board moves the bytes on the SCSI side by itself. They move only the current data pointer:
// the saved one changes on the target's SAVE DATA POINTER and DISCONNECT alone, so that a
// target that retries with RESTORE POINTERS gets the data again from where it saved.
//
// The block path resumes only on block boundaries. A target that leaves the data phase inside
// a block (to disconnect, say) resumes after the last byte it moved, which the board does not
// count: such a stop fails the request rather than let it go on from the wrong byte.
#include "vok520x.h"

namespace vok520x {

namespace {

BOOLEAN UsesBlockPath(UCHAR OperationCode, BOOLEAN DataIn)
{
    if (DataIn) return OperationCode == SCSIOP_READ6 || OperationCode == SCSIOP_READ10;
    return OperationCode == SCSIOP_WRITE6 || OperationCode == SCSIOP_WRITE10 || OperationCode == SCSIOP_WRITE_VERIFY10;
}

// What tells the two block directions apart.
struct BlockDirection {
    BOOLEAN Receive;
    UCHAR TargetPhase;  // TARGET_COMMAND for the data phase
    UCHAR ControlDirection;  // BOARD_CONTROL direction bit
    ULONG StartRegister;  // the chip register whose write starts the board
    PCCHAR ErrorBufferBusy;  // bit 1 set, buffer never ready
    PCCHAR ErrorAfterEndOfDma;  // END OF DMA, buffer never ready
    PCCHAR ErrorEarlyStop;  // stopped early, chip never accessible
    PCCHAR ErrorAfterLastBlock;  // all blocks moved, chip never accessible
};

// Read-only tables: the image keeps them in its constant data.
constexpr BlockDirection BLOCK_RECEIVE = {
    TRUE,
    TARGET_PHASE_DATA_IN,
    BOARD_CONTROL_RECEIVE,
    START_DMA_INITIATOR_RECEIVE,
    "\nReadDatablock error 1 ",
    "\nReadDatablock error 2 ",
    "\nReadDatablock error 3 ",
    "\nReadDatablock error 6 ",
};

constexpr BlockDirection BLOCK_SEND = {
    FALSE,
    TARGET_PHASE_DATA_OUT,
    0,
    START_DMA_SEND,
    "\nWriteDatablock error 1 ",
    "\nWriteDatablock error 2 ",
    "\nWriteDatablock error 3 ",
    "\nWriteDatablock error 6 ",
};

// Blocks of this call: whole blocks of the remaining length, at most one BLOCK_COUNT's worth.
ULONG BlocksOfTransfer(ULONG Length)
{
    ULONG blocks = Length / HOST_BUFFER_BYTES;
    if (blocks > MAXIMUM_BLOCKS_PER_TRANSFER) blocks = MAXIMUM_BLOCKS_PER_TRANSFER;
    return blocks;
}

VOID SetUpBlockTransfer(V520XDeviceExtension* DeviceExtension, const BlockDirection& Direction, ULONG Blocks)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    WriteRegister(window, TARGET_COMMAND, Direction.TargetPhase);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);
    const UCHAR control = static_cast<UCHAR>((ReadRegister(window, BOARD_STATUS) & BOARD_STATUS_CONTROL_COPY) |
                                             Direction.ControlDirection);
    WriteRegister(window, BOARD_CONTROL, control);
    WriteRegister(window, CONTROL_SHADOW, control);
    WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) | MODE_BLOCK_TRANSFER));
    WriteRegister(window, INITIATOR_COMMAND,
                  static_cast<UCHAR>(ReadRegister(window, INITIATOR_COMMAND) | INITIATOR_ASSERT_DATA_BUS));
    WriteRegister(window, Direction.StartRegister, START_DMA_VALUE);
    // 256 blocks are written as 0.
    WriteRegister(window, BLOCK_COUNT, static_cast<UCHAR>(Blocks));
    DeviceExtension->BlockSetupPointer = DeviceExtension->CurrentDataPointer;
}

enum BlockWaitResult {
    BLOCK_READY,
    BLOCK_FAILED,
    BLOCK_STOPPED_EARLY,  // the target left the data phase
    BLOCK_STOPPED_WHILE_SENDING,  // the same, seen while the block last written was going out
    BLOCK_BUDGET_SPENT,
};

// The wait for one block. While the board holds the chip and the block is not on its way,
// BOARD_STATUS is polled without a stall.
BlockWaitResult WaitForBlock(PUCHAR Window, const BlockDirection& Direction)
{
    ULONG budget = BLOCK_POLL_BUDGET;
    for (;;) {
        const UCHAR status = ReadRegister(Window, BOARD_STATUS);
        if (IsHostBufferReady(status)) return BLOCK_READY;
        if (IsBlockInProgress(status)) {
            if (WaitHostBufferReady(Window)) return BLOCK_READY;
            // Going out, the block under way is the one last written: if the board has let go
            // of the chip meanwhile, the target has left the data phase, perhaps once the
            // block had gone out whole, and the block count tells. Coming in, it is the block
            // awaited, and the target left inside it.
            if (!Direction.Receive && IsChipAccessible(ReadRegister(Window, BOARD_STATUS))) {
                return BLOCK_STOPPED_WHILE_SENDING;
            }
            ScsiDebugPrint(0, Direction.ErrorBufferBusy);
            return BLOCK_FAILED;
        }
        if (!IsChipAccessible(status)) {
            if (--budget == 0) return BLOCK_BUDGET_SPENT;
            continue;
        }
        if (IsEndOfDma(ReadRegister(Window, BUS_AND_STATUS))) {
            if (WaitHostBufferReady(Window)) return BLOCK_READY;
            ScsiDebugPrint(0, Direction.ErrorAfterEndOfDma);
            return BLOCK_FAILED;
        }
        // The board stopped before the programmed count: the target left the data phase.
        if (!WaitChipAccessible(Window)) {
            ScsiDebugPrint(0, Direction.ErrorEarlyStop);
            return BLOCK_FAILED;
        }
        return BLOCK_STOPPED_EARLY;
    }
}

VOID MoveBlockFromHostBuffer(PUCHAR Window, PUCHAR Destination, UCHAR BoardType)
{
    if (BoardType == BOARD_TYPE_3) {
        for (ULONG i = 0; i < HOST_BUFFER_WORDS; ++i, Destination += 2) {
            PlainWriteUshort(Destination, PlainReadUshort(Window + HOST_BUFFER));
        }
    } else {
        for (ULONG i = 0; i < HOST_BUFFER_BYTES; ++i) *Destination++ = ReadRegister(Window, HOST_BUFFER);
    }
}

VOID MoveBlockToHostBuffer(PUCHAR Window, PUCHAR Source, UCHAR BoardType)
{
    if (BoardType == BOARD_TYPE_3) {
        for (ULONG i = 0; i < HOST_BUFFER_WORDS; ++i, Source += 2) {
            PlainWriteUshort(Window + HOST_BUFFER, PlainReadUshort(Source));
        }
    } else {
        for (ULONG i = 0; i < HOST_BUFFER_BYTES; ++i) WriteRegister(Window, HOST_BUFFER, *Source++);
    }
}

// BLOCK_COUNT after an early stop counts the blocks not done on the SCSI side; more than the
// driver has left means that a block it moved did not go over the bus whole. A block the
// target never began can be given back and moved again; one it began cannot, as the target
// goes on after its last byte. Every block taken in had begun (its bytes came from the
// target); a block going out had begun when the board was seen sending it.
BOOLEAN StoppedInsideBlock(PUCHAR Window, const BlockDirection& Direction, ULONG BlocksNotMoved, BOOLEAN SeenSending)
{
    if (!Direction.Receive && !SeenSending) return FALSE;
    return ReadRegister(Window, BLOCK_COUNT) > BlocksNotMoved;
}

BOOLEAN TransferBlocks(V520XDeviceExtension* DeviceExtension, const BlockDirection& Direction)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    ULONG blocks = BlocksOfTransfer(DeviceExtension->CurrentDataLength);

    // A transfer the board still holds (the per-block budget ran out earlier) is not set up again.
    if (IsChipAccessible(ReadRegister(window, BOARD_STATUS)) && !IsBlockTransferArmed(ReadRegister(window, MODE))) {
        SetUpBlockTransfer(DeviceExtension, Direction, blocks);
    }

    // The block path moves whole blocks only.
    if (blocks == 0) return FALSE;

    while (blocks > 0) {
        const BlockWaitResult wait = WaitForBlock(window, Direction);
        switch (wait) {
        case BLOCK_READY: break;
        case BLOCK_FAILED: return FALSE;
        case BLOCK_BUDGET_SPENT: return TRUE;
        case BLOCK_STOPPED_EARLY:
        case BLOCK_STOPPED_WHILE_SENDING:
            if (StoppedInsideBlock(window, Direction, blocks, wait == BLOCK_STOPPED_WHILE_SENDING)) return FALSE;
            AdjustResidual(DeviceExtension, blocks);
            EndBlockTransfer(window);
            return TRUE;
        }

        // Both ends of the block's place in the caller's buffer are touched before the block
        // moves, so that the moves themselves run on pages already present.
        PUCHAR place = DeviceExtension->CurrentDataPointer;
        (void)PlainReadUshort(place);
        (void)PlainReadUshort(place + HOST_BUFFER_LAST_WORD);

        if (Direction.Receive) {
            MoveBlockFromHostBuffer(window, place, DeviceExtension->BoardType);
        } else {
            MoveBlockToHostBuffer(window, place, DeviceExtension->BoardType);
        }
        DeviceExtension->CurrentDataPointer = place + HOST_BUFFER_BYTES;
        DeviceExtension->CurrentDataLength -= HOST_BUFFER_BYTES;
        --blocks;
    }

    if (!WaitChipAccessible(window)) {
        ScsiDebugPrint(0, Direction.ErrorAfterLastBlock);
        return FALSE;
    }
    if (!Direction.Receive && !WaitLastByteSent(window)) {
        ScsiDebugPrint(0, "\nWriteDatablock error 7 ");
        return FALSE;
    }

    EndBlockTransfer(window);
    return TRUE;
}

}  // namespace

BOOLEAN DataInPhase(V520XDeviceExtension* DeviceExtension)
{
    if (UsesBlockPath(DeviceExtension->ActiveLu->Srb->Cdb[0], TRUE)) return ReadDatablock(DeviceExtension);
    // A target that asks for more bytes than the request holds would be served "nothing
    // moved, go on" for ever: it fails like any other data phase the driver cannot follow.
    if (DeviceExtension->CurrentDataLength == 0) return FALSE;
    return ReadBytes(DeviceExtension);
}

BOOLEAN DataOutPhase(V520XDeviceExtension* DeviceExtension)
{
    if (UsesBlockPath(DeviceExtension->ActiveLu->Srb->Cdb[0], FALSE)) return WriteDatablock(DeviceExtension);
    if (DeviceExtension->CurrentDataLength == 0) return FALSE;
    return WriteBytes(DeviceExtension);
}

BOOLEAN ReadBytes(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_DATA_IN);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);

    PUCHAR pointer = DeviceExtension->CurrentDataPointer;
    while (DeviceExtension->CurrentDataLength != 0) {
        if (!WaitRequest(window, REQUEST_POLLS_BYTE)) break;
        if (BusPhase(ReadRegister(window, BUS_STATUS)) != BUS_PHASE_DATA_IN) break;
        if (!ReceiveByte(window, pointer)) return FALSE;
        --DeviceExtension->CurrentDataLength;
        ++pointer;
    }

    DeviceExtension->CurrentDataPointer = pointer;
    return TRUE;
}

BOOLEAN WriteBytes(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_DATA_OUT);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);

    PUCHAR pointer = DeviceExtension->CurrentDataPointer;
    while (DeviceExtension->CurrentDataLength != 0) {
        if (!WaitRequest(window, REQUEST_POLLS_BYTE)) break;
        if (BusPhase(ReadRegister(window, BUS_STATUS)) != BUS_PHASE_DATA_OUT) break;
        if (!SendByte(window, *pointer)) return FALSE;
        --DeviceExtension->CurrentDataLength;
        ++pointer;
    }

    DeviceExtension->CurrentDataPointer = pointer;
    return TRUE;
}

BOOLEAN ReadDatablock(V520XDeviceExtension* DeviceExtension) { return TransferBlocks(DeviceExtension, BLOCK_RECEIVE); }

BOOLEAN WriteDatablock(V520XDeviceExtension* DeviceExtension) { return TransferBlocks(DeviceExtension, BLOCK_SEND); }

VOID AdjustResidual(V520XDeviceExtension* DeviceExtension, ULONG BlocksNotMoved)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    if (ReadRegister(window, BLOCK_COUNT) <= BlocksNotMoved) return;
    ULONG blocks = static_cast<UCHAR>(ReadRegister(window, BLOCK_COUNT) + 1 - BlocksNotMoved);

    // Only blocks moved since this transfer's setup can be given back: never bytes an earlier
    // data phase delivered, nor anything before the caller's buffer.
    PUCHAR floor = DeviceExtension->BlockSetupPointer;
    PUCHAR buffer = static_cast<PUCHAR>(DeviceExtension->ActiveLu->Srb->DataBuffer);
    if (floor < buffer) floor = buffer;
    const ULONG movedBlocks = DeviceExtension->CurrentDataPointer > floor
                                  ? static_cast<ULONG>(DeviceExtension->CurrentDataPointer - floor) / HOST_BUFFER_BYTES
                                  : 0;
    if (blocks > movedBlocks) blocks = movedBlocks;

    DeviceExtension->CurrentDataLength += HOST_BUFFER_BYTES * blocks;
    DeviceExtension->CurrentDataPointer -= HOST_BUFFER_BYTES * blocks;
}

VOID EndBlockTransfer(PUCHAR Window)
{
    WriteRegister(Window, TARGET_COMMAND, TARGET_PHASE_NONE);
    WriteRegister(Window, INITIATOR_COMMAND,
                  static_cast<UCHAR>(ReadRegister(Window, INITIATOR_COMMAND) & INITIATOR_KEEP_ALL_BUT_DATA_BUS));
    ScsiPortStallExecution(END_BLOCK_DATA_RELEASE);
    WriteRegister(Window, MODE, static_cast<UCHAR>(ReadRegister(Window, MODE) & MODE_KEEP_ALL_BUT_BLOCK_TRANSFER));
    ScsiPortStallExecution(END_BLOCK_MODE_RELEASE);
    // With no phase expected, the target's next REQ is a phase mismatch: the interrupt.
    WriteRegister(Window, MODE, static_cast<UCHAR>(ReadRegister(Window, MODE) | MODE_DMA_MODE));
}

}  // namespace vok520x
