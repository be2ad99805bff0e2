// The SRB in hand across a complete-all. When a miniport resets the bus while it holds an
// SRB in HwStartIo (a reset-bus request, or an abort that takes a reset), it calls
// ScsiPortCompleteRequest for the path. Port drivers differ in whether that call counts the
// SRB in hand among the requests it returns; one that does sets the SRB's SrbStatus, as it
// does for every request it completes. So the miniport marks the SRB PENDING before the
// complete-all and notifies its completion afterwards only if it is still PENDING: it comes
// back exactly once under either port driver. Its final status is written in both cases:
// the port driver reads a completed SRB's status once the callback has returned.
#pragma once

#include "scsiport.h"
#include "srb.h"

inline VOID FinishSrbInHand(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR SrbStatus)
{
    const BOOLEAN returnedByCompleteAll = Srb->SrbStatus != SRB_STATUS_PENDING;
    Srb->SrbStatus = SrbStatus;
    if (!returnedByCompleteAll) ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
}
