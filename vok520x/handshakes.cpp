// The primitives every other part of the driver is built on: the bounded waits, the one-byte
// initiator handshakes, the board-interrupt and reselection enables, the interrupt clear, the
// settle delay and the idle register state.
#include "vok520x.h"

namespace vok520x {

namespace {

// The shape of all eight waits: read, test, stall 1 us after every miss (the last one too),
// Count + 1 reads in all, then one message. A wait never writes a register.
BOOLEAN WaitForBit(PUCHAR Window, ULONG Offset, UCHAR Mask, BOOLEAN WantSet, LONG Count, PCCHAR Message)
{
    for (LONG read = 0; read <= Count; ++read) {
        const BOOLEAN set = (ReadRegister(Window, Offset) & Mask) != 0;
        if (set == WantSet) return TRUE;
        ScsiPortStallExecution(POLL_STALL);
    }
    ScsiDebugPrint(0, Message);
    return FALSE;
}

}  // namespace

BOOLEAN WaitArbitrationInProgress(PUCHAR Window)
{
    return WaitForBit(Window, INITIATOR_COMMAND, INITIATOR_ARBIT_IN_PROG, TRUE, POLLS_ARBITRATION_IN_PROGRESS,
                      "\n Fail to get ARBIT_IN_PROG ! ! ! !");
}

BOOLEAN WaitBusyInSelection(PUCHAR Window)
{
    return WaitForBit(Window, BUS_STATUS, BUS_BSY, TRUE, POLLS_BUSY_IN_SELECTION,
                      "\n Fail to get BSY in Selection ! ! !");
}

BOOLEAN WaitRequest(PUCHAR Window, LONG Count)
{
    return WaitForBit(Window, BUS_STATUS, BUS_REQ, TRUE, Count, "\n Fail to get REQ  ! ! !");
}

BOOLEAN WaitRequestDeasserted(PUCHAR Window, LONG Count)
{
    return WaitForBit(Window, BUS_STATUS, BUS_REQ, FALSE, Count, "\n DE_REQ error error.");
}

BOOLEAN WaitSelectDeasserted(PUCHAR Window)
{
    return WaitForBit(Window, BUS_STATUS, BUS_SEL, FALSE, POLLS_SELECT_DEASSERTED, "\n DE_SEL error error.");
}

BOOLEAN WaitHostBufferReady(PUCHAR Window)
{
    return WaitForBit(Window, BOARD_STATUS, BOARD_STATUS_BUFFER_NOT_READY, FALSE, POLLS_HOST_BUFFER_READY,
                      "\n Fail to wait Host Buffer get ready in Data Phase ! ! !");
}

BOOLEAN WaitChipAccessible(PUCHAR Window)
{
    return WaitForBit(Window, BOARD_STATUS, BOARD_STATUS_CHIP_ACCESSIBLE, TRUE, POLLS_CHIP_ACCESSIBLE,
                      "\n Fail to wait 5380 become accessible ! ! !");
}

BOOLEAN WaitLastByteSent(PUCHAR Window)
{
    return WaitForBit(Window, TARGET_COMMAND, TARGET_LAST_BYTE_SENT, TRUE, POLLS_LAST_BYTE_SENT,
                      "\n Fail to wait Last_Byte_Send ! ! !");
}

BOOLEAN SendByte(PUCHAR Window, UCHAR Byte)
{
    WriteRegister(Window, OUTPUT_DATA, Byte);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_ASSERT_DATA_BUS);
    // The data lines settle before ACK tells the target to take them.
    ScsiPortStallExecution(SEND_BYTE_DATA_SETUP);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_ACK_WITH_DATA);
    const BOOLEAN released = WaitRequestDeasserted(Window, DEASSERT_POLLS_BYTE);
    // ACK and the data lines are let go on failure as on success.
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    return released;
}

BOOLEAN ReceiveByte(PUCHAR Window, PUCHAR Byte)
{
    *Byte = ReadRegister(Window, CURRENT_DATA);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_ASSERT_ACK);
    const BOOLEAN released = WaitRequestDeasserted(Window, DEASSERT_POLLS_BYTE);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    return released;
}

VOID EnableBoardInterrupt(PUCHAR Window)
{
    // The direction of the last block setup is kept; only the board's copy knows it.
    const UCHAR direction = static_cast<UCHAR>(ReadRegister(Window, CONTROL_SHADOW) & BOARD_CONTROL_RECEIVE);
    const UCHAR control = static_cast<UCHAR>(direction | BOARD_CONTROL_INTERRUPT_ENABLE);
    WriteRegister(Window, BOARD_CONTROL, control);
    WriteRegister(Window, CONTROL_SHADOW, control);
}

VOID EnableReselection(V520XDeviceExtension* DeviceExtension)
{
    WriteRegister(DeviceExtension->RegisterBase, SELECT_ENABLE, DeviceExtension->InitiatorIdBit);
}

VOID ClearInterrupt(PUCHAR Window)
{
    (void)ReadRegister(Window, RESET_INTERRUPT);
    (void)ReadRegister(Window, BOARD_STATUS);
}

VOID SettleDelay(V520XDeviceExtension* DeviceExtension) { ScsiPortStallExecution(SETTLE_DELAY); }

VOID SetChipIdle(PUCHAR Window)
{
    WriteRegister(Window, MODE, MODE_IDLE);
    WriteRegister(Window, SELECT_ENABLE, SELECT_ENABLE_NONE);
    WriteRegister(Window, TARGET_COMMAND, TARGET_COMMAND_IDLE);
}

VOID SetIdleRegisterState(PUCHAR Window)
{
    SetChipIdle(Window);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    ScsiPortStallExecution(IDLE_STALL);
}

}  // namespace vok520x
