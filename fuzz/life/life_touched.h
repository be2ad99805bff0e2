// Which requests of a life an injected fault, a reset, an abort or a time-out can have
// touched, so that the checks of the right answer judge every other request. Each fault
// narrows to what it can reach: a target's faults to that target, a counted board fault to
// the first requests the board saw (and those that overlapped them), a reset to what was
// outstanding then and came after it, a time-out to what its reset found on the adapter,
// an abort to the request it names.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace vokfuzz {

struct TouchedRequests {
    // A fault, reset, abort or time-out may have changed how the request ended.
    std::vector<bool> outcome;
    // The hardware may have reported success for it without moving its data (or moved it
    // without saying so): neither its data nor, for a write, the medium can be trusted.
    std::vector<bool> data;
    // The board may have posted success for it whatever became of it.
    std::vector<bool> falseSuccess;
    // Nothing but an abort reached it, on a board that answers an abort truthfully (it
    // takes the command off the bus, or says it no longer has it because it has posted its
    // completion): it must end SRB_STATUS_ABORTED or with the answer it would have had.
    std::vector<bool> abortedOnly;
    // An abort on a mailbox board that nothing but its own answer can have reached: the
    // driver refuses it at once or hands it to the board, which answers every abort it is
    // given, so it must end SRB_STATUS_SUCCESS or SRB_STATUS_ABORT_FAILED.
    std::vector<bool> abortAnswerOwed;
};

// `report` is voksim's report of the life: every request it shows timed out (or never
// finished) spreads to what the port driver's reset after it can reach. One that nothing
// touched is the driver's own failure, which the checks report; what its reset did to the
// rest of the life is not reported again.
TouchedRequests touchedRequests(const nlohmann::json& life, const nlohmann::ordered_json& report);

}  // namespace vokfuzz
