/*
 * Turns one constant table into both the CSS rules and the HTML legend, and maps outcome and phase
 * names onto the table's keys. Both writers walk the table in its order, so a new row reaches the
 * rules and the legend together. The two mapping functions do not look at the table: the keys they
 * return have to be kept in step with its keys by hand.
 */
#include "timeline_colours.h"

#include "timeline_text.h"

#include <set>
#include <sstream>

namespace voksim {

namespace {

// The key becomes part of a class name and of a CSS selector, so it must stay free of spaces and
// of characters special to CSS.
struct Colour {
    const char* group;  // where the legend shows it
    const char* key;
    const char* legend;
    const char* value;
};

// A bus reset is one thing wherever it shows: the request it ended, its mark, its phase.
constexpr Colour kColours[] = {
    {"requests", "success", "success", "#2e7d32"},
    {"requests", "error", "error", "#c62828"},
    {"requests", "selection-timeout", "selection-timeout", "#6a1b9a"},
    {"requests", "aborted", "aborted", "#ef6c00"},
    {"requests", "bus-reset", "bus-reset", "#1565c0"},
    {"requests", "timeout", "timeout", "#ad1457"},
    {"requests", "data-overrun", "data-overrun", "#9e9d24"},
    {"requests", "never-completed", "never-completed", "#000000"},
    {"requests", "other", "other", "#757575"},
    {"marks", "interrupt", "interrupt", "#f9a825"},
    {"marks", "bus-reset", "reset", "#1565c0"},
    {"marks", "error-log", "error log", "#00897b"},
    {"marks", "violation", "contract check", "#d500f9"},
    {"phases", "selection", "arbitration, selection", "#ffcc80"},
    {"phases", "command", "command, message out", "#4fc3f7"},
    {"phases", "data", "data", "#a5d6a7"},
    {"phases", "status", "status, message in", "#ce93d8"},
    {"phases", "bus-reset", "reset", "#1565c0"},
    {"phases", "phase", "other phase", "#b0bec5"},
};

}  // namespace

std::string colourRules()
{
    std::ostringstream css;
    std::set<std::string> written;
    for (const Colour& c : kColours) {
        // A key's rules come from its first row alone, so rows that repeat a key must repeat its
        // value too.
        if (!written.insert(c.key).second) continue;  // the bus reset, shown in three groups
        css << "rect.c-" << c.key << ", .c-" << c.key << " > rect.active, .c-" << c.key
            << " > rect.queued { fill: " << c.value << "; }\n";
        css << "line.c-" << c.key << " { stroke: " << c.value << "; }\n";
    }
    return css.str();
}

std::string colourLegend()
{
    std::ostringstream html;
    std::string group;
    html << "<div class=\"legend\">";
    for (const Colour& c : kColours) {
        // A block starts when the group differs from that of the row before, so the rows of one
        // group must stay adjacent or the group would get two blocks. The first row finds the
        // group empty and uses the block already opened above.
        if (group != c.group) {
            if (!group.empty()) html << "</div><div class=\"legend\">";
            group = c.group;
            html << "<span class=\"legend-group\">" << group << ":</span>";
        }
        html << "<span class=\"legend-entry\" data-colour=\"" << c.key
             << "\"><svg width=\"10\" height=\"10\"><rect class=\"swatch c-" << c.key
             << "\" width=\"10\" height=\"10\"/></svg> " << escapeHtml(c.legend) << "</span>";
    }
    html << "</div>\n";
    return html.str();
}

std::string outcomeColourKey(const std::string& outcome)
{
    // hasColour() accepts "command-timeout" but the table has no row with that key, so it has to
    // become "timeout" before the test below.
    if (outcome == "command-timeout") return "timeout";
    return hasColour(outcome) ? outcome : "other";
}

std::string phaseColourKey(const std::string& phase)
{
    if (phase == "RESET") return "bus-reset";
    if (phase == "ARBITRATION" || phase == "SELECTION" || phase == "RESELECTION") return "selection";
    if (phase == "COMMAND" || phase == "MESSAGE OUT") return "command";
    if (phase == "DATA IN" || phase == "DATA OUT") return "data";
    if (phase == "STATUS" || phase == "MESSAGE IN") return "status";
    return "phase";
}

}  // namespace voksim
