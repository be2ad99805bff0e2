// The right answer of a life's tapes: a shadow of each tape (blank at the start; records and
// filemarks as the life writes them, the position as it reads, writes and rewinds) followed
// through the tape's requests in the order they ended. What a variable-length READ(6) must
// bring back follows from it: the record at the position, whole and alone when its length
// is the one asked for (SRB_STATUS_SUCCESS with exactly its bytes), and no success for a
// record of another length, a filemark or the end of the data. The shadow stops at the
// first request of the tape it cannot follow: one given to the driver before the one ahead
// of it had ended, one a fault, reset, abort or time-out touched, a fixed-block or unknown
// command, or a command that changes the tape and did not end as the shadow says. A CHECK CONDITION where success
// was due is taken for the UNIT ATTENTION that leaves the command undone.
#pragma once

#include "life_invariants.h"
#include "life_touched.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vokfuzz {

std::vector<Finding> tapeFindings(const nlohmann::json& life, const nlohmann::ordered_json& report,
                                  const TouchedRequests& touched);

}  // namespace vokfuzz
