#pragma once
// Timing of a device model, in nanoseconds of virtual time.
//
// Defaults model drives of the SCSI-2 era:
//
//   disk   : a 3.5" SCSI-2 drive of the period: 5 MB/s media rate (200 ns/byte),
//            seek by distance over 2048 cylinders (2.5 ms track to track, 20.5 ms
//            full stroke, about 12 ms on average), 4500 rpm (6.67 ms average
//            rotational latency), 50 us command overhead, 3 s spin-up after START
//            STOP UNIT.
//   tape   : 500 KB/s streaming rate (2000 ns/byte), 20 ms to start tape
//            motion when the tape is not already streaming in the same
//            direction, positioning (SPACE, REWIND) at 10x the read speed
//            (200 ns per byte of tape passed), 100 us command overhead,
//            20 s to load or unload a cartridge.
//   CD-ROM : 300 KB/s media rate (double speed, 3255 ns/byte), 150 ms
//            average access, 100 us command overhead, 1 s spin-up.
//
// A command whose access or completion time reaches disconnectThreshold
// (1 ms by default) is marked mayDisconnect: a real target would release
// the bus while it waits.
#include "sim/base/sim_time.h"

#include <cstdint>

namespace sim::scsi {

struct Timing {
    SimTime commandOverhead = 0;  // decoding and status, added to every command
    SimTime accessTime = 0;  // seek (disk), access (CD-ROM), motion start (tape)
    SimTime perByteTime = 0;  // media rate while data moves to or from the medium
    SimTime disconnectThreshold = 0;  // access/completion time from which the target disconnects
    SimTime startTime = 0;  // spin-up (disk, CD-ROM) or load/unload (tape)
    SimTime repositionPerByte = 0;  // tape: time per byte passed by SPACE and REWIND
    // Disk mechanics: with cylinders > 0 a media access adds, to accessTime, the seek from the
    // head's cylinder (one cylinder: trackToTrackSeek; end to end: fullStrokeSeek; between,
    // growing with the square root of the distance; none on the same cylinder) and the
    // average rotational latency, half of rotationPeriod.
    std::uint32_t cylinders = 0;
    SimTime trackToTrackSeek = 0;
    SimTime fullStrokeSeek = 0;
    SimTime rotationPeriod = 0;

    static Timing disk();
    static Timing tape();
    static Timing cdrom();
};

}  // namespace sim::scsi
