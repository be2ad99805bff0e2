/*
 * Writes and wipes a one-line progress display on standard error: step() in the header decides
 * when, draw() puts the line out and end() removes it for good.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace voksim {

std::string progressText(const ProgressFigures& figures)
{
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %zu request%s, %.3f s simulated, %.1f MB moved", figures.done,
                  figures.total, figures.total == 1 ? "" : "s", static_cast<double>(figures.simulatedNs) / 1e9,
                  static_cast<double>(figures.bytesMoved) / 1e6);
    return text;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() { end(); }

void ProgressLine::end()
{
    // Since drawn_ is cleared afterwards, a second end() from the destructor writes nothing.
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    enabled_ = false;
}

void ProgressLine::draw(const ProgressFigures& figures)
{
    std::fprintf(stderr, "\r\033[Kvoksim: %s", progressText(figures).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace voksim
