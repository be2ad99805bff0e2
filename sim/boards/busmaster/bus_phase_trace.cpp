/*
 * Gives the fixed text for a bus phase code.
 */
#include "sim/boards/busmaster/bus_phase_trace.h"

namespace sim::boards {

const char* busPhaseName(BusPhaseCode phase)
{
    switch (phase) {
    case BusPhaseCode::BusFree: return "BUS FREE";
    case BusPhaseCode::Selection: return "SELECTION";
    case BusPhaseCode::MessageOut: return "MESSAGE OUT";
    case BusPhaseCode::Command: return "COMMAND";
    case BusPhaseCode::DataIn: return "DATA IN";
    case BusPhaseCode::DataOut: return "DATA OUT";
    case BusPhaseCode::Status: return "STATUS";
    case BusPhaseCode::MessageIn: return "MESSAGE IN";
    case BusPhaseCode::Reselection: return "RESELECTION";
    }
    // Reached only by a value outside the enumeration, such as 9; the switch has no default, so a
    // compiler can warn when a phase is left out.
    return "?";
}

}  // namespace sim::boards
