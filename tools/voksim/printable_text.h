// Text from a user's file, made safe to print in a message: long values cut, control
// characters and bytes that are not UTF-8 shown as escapes, so that a refusal never echoes a
// megabyte or writes raw bytes to the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voksim {

constexpr std::size_t kQuotedValueLimit = 60;
constexpr std::size_t kQuotedPathLimit = 240;  // file names are worth showing whole

// `text` with every byte outside printable UTF-8 written as \xNN (and \n, \t as such).
std::string printable(std::string_view text);

// printable(), cut to about `limit` bytes (on a character boundary) with "..." where it was cut.
std::string shortened(std::string_view text, std::size_t limit);

// A value for a message: shortened() in quotes, with the whole size when it was cut.
std::string quotedValue(std::string_view value, std::size_t limit = kQuotedValueLimit);

}  // namespace voksim
