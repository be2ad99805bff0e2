/*
 * Walks text byte by byte, copying printable ASCII and well-formed UTF-8 sequences and escaping
 * the rest. The shortening functions cut the raw text first and escape afterwards, so limits count
 * input bytes and the result can be longer.
 */
#include "printable_text.h"

#include <cstdint>
#include <cstdio>

namespace voksim {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 would pass 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, minimum = 0x80, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, minimum = 0x800, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, minimum = 0x10000, code = lead & 0x07;
    else
        return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and is refused as overlong.
    return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

void appendEscape(std::string& out, std::uint8_t byte)
{
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else if (std::size_t length = byte >= 0x80 ? utf8SequenceLength(text.substr(i)) : 0; length > 0) {
            out += text.substr(i, length);
            i += length;
            continue;
        } else {
            // Only this one byte is consumed, so a valid character right after a broken sequence
            // is still recognised.
            appendEscape(out, byte);
        }
        ++i;
    }
    return out;
}

std::string shortened(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return printable(text);
    // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. With limit 4, "abcé" (5 bytes) is cut at 3 and gives "abc...".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return printable(text.substr(0, cut)) + "...";
}

std::string quotedValue(std::string_view value, std::size_t limit)
{
    std::string text = "\"" + shortened(value, limit) + "\"";
    if (value.size() > limit) text += " (" + std::to_string(value.size()) + " bytes)";
    return text;
}

}  // namespace voksim
