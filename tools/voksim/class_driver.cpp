/*
 * Sends SCSI commands through the port driver one at a time and runs the simulated machine until
 * each is over. execute() and probe() share attempt(), which repeats once() for failures worth
 * retrying; they differ only in that execute() counts a final failure as an error. Retries and
 * sense fetches also pass through once(), so they add to the tally's requests and time.
 */
#include "class_driver.h"

namespace voksim {

namespace {
constexpr UCHAR kRequestSense = 0x03;
constexpr UCHAR kSenseUnitAttention = 0x06;
constexpr UCHAR kSenseNotReady = 0x02;
// Counts the repeats after the first try, so a command is sent at most four times, sense fetches
// aside.
constexpr int kRetries = 3;
}  // namespace

CommandResult ClassDriver::once(UCHAR target, UCHAR lun, const std::vector<std::uint8_t>& cdb, ULONG dataInLength,
                                const std::vector<std::uint8_t>& dataOut)
{
    sim::port::ClientRequest request;
    request.targetId = target;
    request.lun = lun;
    request.cdb = cdb;
    // Outgoing data takes precedence: when `dataOut` has bytes, `dataInLength` is ignored.
    if (!dataOut.empty()) {
        request.srbFlags = SRB_FLAGS_DATA_OUT;
        request.dataLength = static_cast<ULONG>(dataOut.size());
        request.dataOut = dataOut;
    } else if (dataInLength > 0) {
        request.srbFlags = SRB_FLAGS_DATA_IN;
        request.dataLength = dataInLength;
    }
    request.timeOutValue = 30;
    if (port_.stopped() || (interrupted_ && interrupted_())) throw WorkloadStopped{};
    sim::SimTime before = port_.machine().clock().now();
    // One request at a time: the only completion seen here is this request's.
    std::vector<std::uint8_t> data;
    port_.observeCompletions([&data](const sim::port::Completion&, std::span<const std::uint8_t> buffer) {
        data.assign(buffer.begin(), buffer.end());
    });
    std::size_t id = port_.submit(adapter_, request);
    port_.run();
    // The callback refers to the local `data`, so it is removed before that goes out of scope.
    port_.observeCompletions(nullptr);

    // Asked again because run() may have returned on account of the stop; a request cut short this
    // way stays out of the tally.
    if (port_.stopped()) throw WorkloadStopped{};
    tally_.simulatedTime += port_.machine().clock().now() - before;
    ++tally_.requests;
    CommandResult result;
    // A request still incomplete when run() returns is reported as a time-out, with no data.
    if (!port_.completed(id)) {
        result.srbStatus = SRB_STATUS_TIMEOUT;
        return result;
    }
    const sim::port::Completion& completion = port_.completion(id);
    result.srbStatus = completion.srbStatus;
    result.scsiStatus = completion.scsiStatus;
    result.data = std::move(data);
    result.dataTransferLength = completion.dataTransferLength;
    if (result.ok()) tally_.bytes += completion.dataTransferLength;
    return result;
}

CommandResult ClassDriver::execute(UCHAR target, UCHAR lun, std::vector<std::uint8_t> cdb, ULONG dataInLength,
                                   const std::vector<std::uint8_t>& dataOut)
{
    CommandResult result = attempt(target, lun, cdb, dataInLength, dataOut);
    if (!result.ok()) ++tally_.errors;
    return result;
}

CommandResult ClassDriver::probe(UCHAR target, UCHAR lun, std::vector<std::uint8_t> cdb, ULONG dataInLength)
{
    return attempt(target, lun, cdb, dataInLength, {});
}

CommandResult ClassDriver::attempt(UCHAR target, UCHAR lun, const std::vector<std::uint8_t>& cdb, ULONG dataInLength,
                                   const std::vector<std::uint8_t>& dataOut)
{
    CommandResult result;
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
        result = once(target, lun, cdb, dataInLength, dataOut);
        if (result.ok()) return result;
        bool retry = result.srbStatus == SRB_STATUS_BUSY;
        if (result.scsiStatus == SCSISTAT_CHECK_CONDITION) {
            CommandResult sense = once(target, lun, {kRequestSense, 0, 0, 0, 18, 0}, 18, {});
            // The sense key is the low four bits of byte 2, so 0x06 there means unit attention and
            // a retry. If the sense cannot be fetched the key is 0, which ends the attempts.
            UCHAR key = sense.ok() && sense.data.size() > 2 ? (sense.data[2] & 0x0F) : 0;
            retry = key == kSenseUnitAttention || key == kSenseNotReady;
        }
        if (!retry) break;
    }
    return result;
}

}  // namespace voksim
