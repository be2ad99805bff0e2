/*
 * Models the board's register window. A command write sets busy and schedules its end on the
 * machine clock, which raises the interrupt until an acknowledge write drops it; other writes land
 * in the byte array.
 */
#include "test_board.h"

namespace porttest {

std::uint32_t TestBoard::read(std::uint32_t offset, unsigned width)
{
    std::uint32_t value = 0;
    if (offset == TB_STATUS && width == 1) {
        value = (busy_ ? TB_STATUS_BUSY : 0) | (interrupt_ ? TB_STATUS_INTERRUPT : 0);
    } else {
        // Bytes combine little-endian and offsets wrap at the window's end: a 2-byte access at
        // 0xFF covers 0xFF and 0x00.
        for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{bytes_[(offset + i) % kTestBoardLength]} << (8 * i);
    }
    log.push_back({false, offset, width, value});
    return value;
}

void TestBoard::write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    log.push_back({true, offset, width, value});
    if (offset == TB_COMMAND) {
        ++commands;
        busy_ = true;
        machine_.clock().scheduleIn(busyTime, [this] {
            busy_ = false;
            interrupt_ = true;
            updateInterrupt();
        });
        return;
    }
    if (offset == TB_ACK) {
        interrupt_ = false;
        updateInterrupt();
        return;
    }
    for (unsigned i = 0; i < width; ++i)
        bytes_[(offset + i) % kTestBoardLength] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace porttest
