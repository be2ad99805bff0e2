// The port stand-in's debug and error logs and its contract checks, as the tests read them.
#pragma once

#include "sim/port/port_driver.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Debug texts in the order printed: all of them, or those of one level.
std::vector<std::string> debugTexts(const sim::port::PortDriver& port);
std::vector<std::string> debugTexts(const sim::port::PortDriver& port, ULONG level);
// How often one exact text was printed: at any level, or at one.
std::size_t printed(const sim::port::PortDriver& port, std::string_view text);
std::size_t printed(const sim::port::PortDriver& port, std::string_view text, ULONG level);
// Unique ids of the error-log entries, in order.
std::vector<ULONG> uniqueIds(const sim::port::PortDriver& port);
// One line "check: message" per broken contract; empty when the miniport kept them all.
std::string violationsText(const sim::port::PortDriver& port);

}  // namespace testsupport
