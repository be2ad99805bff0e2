// The two variadic port routines with their arguments as a va_list, shared by the host-build
// entry points (scsiport_routines.cpp) and the NT-image wrappers (image_routines.cpp).
#pragma once

#include "scsiport.h"

#include <cstdarg>

namespace sim::port {

// RequestComplete reads one more argument, the SRB; the other notifications none.
void vScsiPortNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension, va_list arguments);
void vScsiDebugPrint(ULONG level, PCCHAR format, va_list arguments);

}  // namespace sim::port
