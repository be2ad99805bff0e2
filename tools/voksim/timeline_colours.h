// The colours of the timeline page, each with one meaning: a request's outcome, a mark, a
// bus phase. The legend, the bars, the marks and the phase bands all take their colour from
// this one table through the class "c-<key>", so that a reset looks the same as a bar, a
// mark and in the legend, and no two meanings share a colour.
#pragma once

#include <string>

namespace voksim {

// The style rules of every colour: fill for shapes, stroke for marks.
std::string colourRules();
// The legend: requests by outcome, marks and phases, each with its swatch.
std::string colourLegend();

// The key a request's outcome is drawn in ("success", ..., "other").
std::string outcomeColourKey(const std::string& outcome);
// The key of a bus phase ("DATA IN" -> "data", "RESET" -> "bus-reset").
std::string phaseColourKey(const std::string& phase);

}  // namespace voksim
