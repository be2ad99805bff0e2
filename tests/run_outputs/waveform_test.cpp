// The waveform of a bus-master adapter: scoped signals, phase vectors and mailbox codes that
// pulse, as vectors and as single-bit wires.
#include "sim/trace/vcd_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sim {
namespace {

TEST(Waveform, ScopedSignalsTakeOnlyTheirSourceAndPulsesReturnToZero)
{
    // Declared outside the block so that it outlives the writer and can be read once the writer is
    // gone.
    std::ostringstream out;
    {
        // IRQ11 has no scope, so it sits directly in sim. T0_PHASE and MBO follow events whose
        // names differ from their own, and the final 1000 makes an MBO value fall back to zero
        // 1000 ns after its event.
        VcdWriter writer(out, {{"IRQ11", 1},
                               {"RST", 1, "adapter0.scsi"},
                               {"T0_PHASE", 4, "adapter0.scsi", TraceKind::Phase, "target0"},
                               {"MBO", 8, "adapter0", TraceKind::Device, "mailbox-taken", 1000}});
        Trace trace;
        trace.addSink(writer);
        // Pulses from 100 to 1100; the fall gets a time stamp of its own in the expected text
        // although no event happens then.
        trace.emit({100, TraceKind::Device, "adapter0", "mailbox-taken", 0x1000, 1, 0, ""});
        trace.emit({200, TraceKind::Phase, "adapter0.scsi", "target0", 0, 1, 0, "SELECTION"});
        trace.emit({250, TraceKind::Phase, "adapter1.scsi", "target0", 0, 3, 0, "COMMAND"});  // another adapter
        trace.emit({300, TraceKind::Signal, "adapter0.scsi", "RST", 0, 1, 1, ""});
        trace.emit({400, TraceKind::Interrupt, "irq", "IRQ11", 11, 1, 1, ""});
        trace.emit({1500, TraceKind::Device, "adapter0", "mailbox-taken", 0x1000, 1, 0, ""});
        // The new code replaces the old one at 1800 and restarts the interval, so the return to
        // zero comes at 2800 and none is written at 2500.
        trace.emit({1800, TraceKind::Device, "adapter0", "mailbox-taken", 0x2000, 2, 0, ""});  // before the pulse ends
        trace.emit({5000, TraceKind::Phase, "adapter0.scsi", "target0", 0, 0, 0, "BUS FREE"});
        // Writes the closing #6000 stamp, which tells a reader how long the last values held.
        writer.finish(6000);
    }
    // Codes are consecutive printable characters in order of declaration, starting at the
    // exclamation mark. The dot in a scope becomes an underscore, and the dump at #0 gives all
    // four signals a zero before any change.
    EXPECT_EQ(out.str(),
              "$version vok simulator $end\n"
              "$timescale 1ns $end\n"
              "$scope module sim $end\n"
              "$var wire 1 ! IRQ11 $end\n"
              "$scope module adapter0_scsi $end\n"
              "$var wire 1 \" RST $end\n"
              "$var wire 4 # T0_PHASE [3:0] $end\n"
              "$upscope $end\n"
              "$scope module adapter0 $end\n"
              "$var wire 8 $ MBO [7:0] $end\n"
              "$upscope $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n0!\n0\"\nb0000 #\nb00000000 $\n$end\n"
              "#100\nb00000001 $\n"
              "#200\nb0001 #\n"
              "#300\n1\"\n"
              "#400\n1!\n"
              "#1100\nb00000000 $\n"
              "#1500\nb00000001 $\n"
              "#1800\nb00000010 $\n"
              "#2800\nb00000000 $\n"
              "#5000\nb0000 #\n"
              "#6000\n");
}

// Each wire of a split vector is written when its own bit changes, and only then.
TEST(Waveform, SplitVectorsWriteEachBitThatChanges)
{
    std::ostringstream out;
    {
        // With Bits a vector becomes one wire per bit, numbered from the lowest: 1 + 4 + 8 makes
        // 13 wires with 13 codes.
        VcdWriter writer(out,
                         {{"IRQ11", 1},
                          {"T0_PHASE", 4, "adapter0.scsi", TraceKind::Phase, "target0"},
                          {"MBO", 8, "adapter0", TraceKind::Device, "mailbox-taken", 1000}},
                         "sim", VcdVectors::Bits);
        Trace trace;
        trace.addSink(writer);
        trace.emit({100, TraceKind::Device, "adapter0", "mailbox-taken", 0x1000, 1, 0, ""});
        trace.emit({200, TraceKind::Phase, "adapter0.scsi", "target0", 0, 1, 0, "SELECTION"});
        trace.emit({1800, TraceKind::Device, "adapter0", "mailbox-taken", 0x2000, 2, 0, ""});
        // Value 3 sets bits 0 and 1 together, so two wires rise under one stamp and both fall at
        // 4000.
        trace.emit({3000, TraceKind::Device, "adapter0", "mailbox-taken", 0x3000, 3, 0, ""});
        // From 1 (0001) to 6 (0110): wire 0 falls, wires 1 and 2 rise, and wire 3 is not written.
        trace.emit({3500, TraceKind::Phase, "adapter0.scsi", "target0", 0, 6, 0, "DATA IN"});
        trace.emit({3600, TraceKind::Interrupt, "irq", "IRQ11", 11, 1, 1, ""});
        // No event follows the fall due at 4000, so it has to be written here, ahead of the
        // closing stamp.
        writer.finish(6000);
    }
    EXPECT_EQ(out.str(),
              "$version vok simulator $end\n"
              "$timescale 1ns $end\n"
              "$scope module sim $end\n"
              "$var wire 1 ! IRQ11 $end\n"
              "$scope module adapter0_scsi $end\n"
              "$var wire 1 \" T0_PHASE_0 $end\n$var wire 1 # T0_PHASE_1 $end\n$var wire 1 $ T0_PHASE_2 $end\n"
              "$var wire 1 % T0_PHASE_3 $end\n"
              "$upscope $end\n"
              "$scope module adapter0 $end\n"
              "$var wire 1 & MBO_0 $end\n$var wire 1 ' MBO_1 $end\n$var wire 1 ( MBO_2 $end\n$var wire 1 ) MBO_3 $end\n"
              "$var wire 1 * MBO_4 $end\n$var wire 1 + MBO_5 $end\n$var wire 1 , MBO_6 $end\n$var wire 1 - MBO_7 $end\n"
              "$upscope $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n0)\n0*\n0+\n0,\n0-\n$end\n"
              "#100\n1&\n"
              "#200\n1\"\n"
              "#1100\n0&\n"
              "#1800\n1'\n"
              "#2800\n0'\n"
              "#3000\n1&\n1'\n"
              "#3500\n0\"\n1#\n1$\n"
              "#3600\n1!\n"
              "#4000\n0&\n0'\n"
              "#6000\n");
}

TEST(Waveform, ASignalDrivenTwiceIsRefused)
{
    std::ostringstream out;
    // The names differ, but both signals take the same Device event x from source a, and it is
    // that shared event which is refused.
    EXPECT_THROW(VcdWriter(out, {{"MBO", 8, "a", TraceKind::Device, "x"}, {"MBI", 8, "a", TraceKind::Device, "x"}}),
                 std::invalid_argument);
    EXPECT_NO_THROW(VcdWriter(out, {{"RST", 1, "bus0"}, {"RST", 1, "bus1"}}))
        << "the same name in two scopes is two signals";
}

}  // namespace
}  // namespace sim
