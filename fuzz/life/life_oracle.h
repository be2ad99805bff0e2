// The right answer of a life, kept beside it: a shadow of every disk's contents (zeros, as
// a fresh image holds, then each write that reported success), against which
//   - every disk read that reports success (or an underrun) moved no more than its buffer
//     holds and, when the unit can do it whole and it asked for data in, brought exactly
//     the shadow's bytes into its buffer and left the rest of it as it was;
//   - every plain read or write of a disk (a whole transfer the unit can do, with its
//     direction given) that no fault, reset, abort or time-out touched (life_touched.h)
//     must end SRB_STATUS_SUCCESS with the unit's GOOD status and its whole length, or
//     with the CHECK CONDITION or BUSY the unit answered; one that only an abort reached,
//     on a board that cannot lose the command, may also end SRB_STATUS_ABORTED;
//   - an abort on a mailbox board that nothing else reached must end with the board's (or
//     the driver's own) answer, SRB_STATUS_SUCCESS or SRB_STATUS_ABORT_FAILED, not with a
//     time-out, a bus reset or never;
//   - a request sent with an SRB no class driver sends (a path the adapter does not have, a
//     target or LUN of 8 and above, a CDB length of 0 or above 16) must not report success,
//     unless the board's own false posts of success can have reached it;
// and the tapes' own shadow (life_tape_shadow.h). Each finding names the request and the
// expected and actual answer.
#pragma once

#include "life_invariants.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vokfuzz {

std::vector<Finding> oracleFindings(const nlohmann::json& life, const nlohmann::ordered_json& report);

}  // namespace vokfuzz
