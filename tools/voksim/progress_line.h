// The line a long scenario run keeps up to date on standard error while it runs, when that is
// a terminal: requests done of the total, simulated time and megabytes moved. It appears only
// once the run has lasted about a second, is redrawn a few times a second, and is wiped when
// the run ends, so that a short run and a run into a file or a pipe show nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace voksim {

struct ProgressFigures {
    std::size_t done = 0;
    std::size_t total = 0;
    std::uint64_t simulatedNs = 0;
    std::uint64_t bytesMoved = 0;
};

// "37 of 100 requests, 2.431 s simulated, 2.4 MB moved"
std::string progressText(const ProgressFigures& figures);

class ProgressLine {
public:
    // Shows nothing when `enabled` is false (--quiet) or standard error is not a terminal.
    explicit ProgressLine(bool enabled);
    ~ProgressLine();  // ends the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Cheap enough to call on every step of the run: it looks at the host clock only now and
    // then. `figures` is asked for only when the line is redrawn.
    template <typename Figures>
    void step(Figures&& figures)
    {
        if (!enabled_ || ++steps_ % kStepsPerLook != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started_ < kQuietStart || now - lastDrawn_ < kRedraw) return;
        lastDrawn_ = now;
        draw(figures());
    }

    // Wipes the line, so that the messages after the run stand alone; nothing more is drawn.
    void end();

private:
    static constexpr unsigned kStepsPerLook = 64;
    static constexpr std::chrono::milliseconds kQuietStart{1000};
    static constexpr std::chrono::milliseconds kRedraw{200};

    void draw(const ProgressFigures& figures);

    bool enabled_;
    bool drawn_ = false;
    unsigned steps_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace voksim
