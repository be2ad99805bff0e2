// The adapter-family parts of a life: each board's settings and faults as the scenario's
// adapter object holds them, and (5380 boards) each target's signal-level bus behaviour.
// Only faults a working driver can live through are chosen: a board that never comes back
// from a reset would leave every correct driver with requests the port driver has to give
// up on, which tells nothing about the driver.
#pragma once

#include "byte_reader.h"

#include <nlohmann/json.hpp>

namespace vokfuzz {

// `placement` chooses where the board answers (window, port, slot) among the places the
// family allows, modulo their number; consecutive placements never share one.
nlohmann::json decodeV520xBoard(ByteReader& in, unsigned placement);
// The `bus` object of the first device on a 5380 board's target; null for the defaults.
nlohmann::json decodeV520xTargetBus(ByteReader& in);
// Moves the board's other initiators off the ids the board and its targets use: two bus
// participants with one id is a wiring fault, not a misbehaviour.
void separateOtherInitiators(nlohmann::json& board, unsigned adapterId);

nlohmann::json decodeV640xBoard(ByteReader& in, unsigned placement);
nlohmann::json decodeV7160Board(ByteReader& in, unsigned placement);

}  // namespace vokfuzz
