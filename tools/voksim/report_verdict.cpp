/*
 * Judges a finished report by counting requests without an SRB status, counting violations and
 * reading why the run stopped; from these it builds one line of text and an exit code.
 */
#include "report_verdict.h"

#include "exit_codes.h"
#include "interrupt_signal.h"

namespace voksim {

namespace {

std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

ReportVerdict verdictOf(const Json& report)
{
    std::size_t requests = 0, incomplete = 0;
    for (const Json& request : report.value("requests", Json::array())) {
        ++requests;
        if (!request.contains("srbStatus")) ++incomplete;
    }
    const std::size_t violations = report.value("violations", Json::array()).size();
    const std::string stopped = report.value("stopped", std::string());

    ReportVerdict verdict;
    // All three must hold; the exit code then keeps its default of 0.
    verdict.clean = incomplete == 0 && violations == 0 && stopped.empty();
    if (verdict.clean) {
        verdict.text =
            requests == 0 ? "no requests, no contract check fired" : "every request completed, no contract check fired";
        return verdict;
    }
    if (!stopped.empty()) verdict.text = "stopped: " + stopped;
    if (incomplete > 0) {
        if (!verdict.text.empty()) verdict.text += "; ";
        verdict.text +=
            std::to_string(incomplete) + " of " + counted(requests, "request", "requests") + " never completed";
    }
    if (violations > 0) {
        if (!verdict.text.empty()) verdict.text += "; ";
        verdict.text += counted(violations, "contract check", "contract checks") + " fired";
    }
    // The strongest cause decides: an interruption, then another stop, then incomplete requests or
    // fired checks, even though the text lists all that apply.
    verdict.exitCode = stopped == "interrupted" ? kExitInterrupted : !stopped.empty() ? kExitCannotRun : kExitFailed;
    return verdict;
}

}  // namespace voksim
