// A stand-in routine table for loading images without the port driver: ScsiPortInitialize
// records what the entry point registers and returns a set status, ScsiDebugPrint records
// its level and text, and every other routine records that it was called at all (no image
// should call one from its entry point).
#pragma once

#include "miniport.h"
#include "sim/port/image_routines.h"

#include <span>
#include <string>
#include <vector>

namespace nt_test {

struct InitializeCall {
    PVOID argument1 = nullptr;
    PVOID argument2 = nullptr;
    HW_INITIALIZATION_DATA data{};
    PVOID context = nullptr;
};

struct DebugPrint {
    ULONG level = 0;
    PCCHAR format = nullptr;
};

struct PortRecording {
    ULONG initializeStatus = 0;
    std::vector<InitializeCall> initializeCalls;
    std::vector<DebugPrint> debugPrints;
    std::vector<std::string> otherCalls;
};

// Routes the table's calls into one recording while it lives.
class RecordingPort {
public:
    explicit RecordingPort(ULONG initializeStatus);
    ~RecordingPort();
    RecordingPort(const RecordingPort&) = delete;
    RecordingPort& operator=(const RecordingPort&) = delete;

    const PortRecording& recording() const { return recording_; }
    static std::span<const sim::port::ImageRoutine> routines();

private:
    PortRecording recording_;
};

}  // namespace nt_test
