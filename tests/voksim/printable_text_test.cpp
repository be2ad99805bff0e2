// What a refusal may show of a user's bytes: printable UTF-8 as it is, everything else as an
// escape, long values cut on a character boundary.
#include "printable_text.h"

#include <gtest/gtest.h>

namespace {

struct PrintableCase {
    const char* name;
    // A std::string rather than a C string, so that a case can carry a NUL byte inside its input.
    std::string input;
    std::string shown;
};

class PrintableText : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableText, ShowsOnlyWhatATerminalPrintsAsText)
{
    EXPECT_EQ(voksim::printable(GetParam().input), GetParam().shown);
}

// Malformed UTF-8 is escaped byte by byte, even where the bytes would decode to something: C0 AF
// and E0 80 AF are overlong forms of the slash, ED A0 80 is the surrogate U+D800, and F4 90 80 80
// is U+110000, one past the last code point. The stray continuation literal is split in two
// because a hex escape takes in every hex digit that follows, and b is one. The NUL case passes
// its length, 3, or the string would end after the first letter.
INSTANTIATE_TEST_SUITE_P(Bytes, PrintableText,
                         testing::Values(PrintableCase{"plain", "disk 0", "disk 0"},
                                         PrintableCase{"twoByteLetter", "caf\xC3\xA9", "caf\xC3\xA9"},
                                         PrintableCase{"fourByteSign", "\xF0\x9F\x92\xBE", "\xF0\x9F\x92\xBE"},
                                         PrintableCase{"strayContinuation",
                                                       "a\x80"
                                                       "b",
                                                       "a\\x80b"},
                                         PrintableCase{"invalidLead", "\xFF\xFE", "\\xFF\\xFE"},
                                         PrintableCase{"overlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                                         PrintableCase{"overlongThreeBytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
                                         PrintableCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                                         PrintableCase{"beyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                                         PrintableCase{"truncatedAtEnd", "ab\xE2\x82", "ab\\xE2\\x82"},
                                         PrintableCase{"terminalEscape", "\x1B[31mred", "\\x1B[31mred"},
                                         PrintableCase{"newlineAndTab", "a\nb\tc", "a\\nb\\tc"},
                                         PrintableCase{"nul", std::string("a\0b", 3), "a\\x00b"},
                                         PrintableCase{"delete", "\x7F", "\\x7F"}),
                         [](const testing::TestParamInfo<PrintableCase>& info) {
                             // GoogleTest needs these suffixes unique and free of spaces and
                             // punctuation, which limits what a case may be called.
                             return std::string(info.param.name);
                         });

TEST(QuotedValue, ShortValueIsQuotedWhole) { EXPECT_EQ(voksim::quotedValue("0x1FF"), "\"0x1FF\""); }

TEST(QuotedValue, LongValueIsCutAndItsSizeSaid)
{
    const std::string shown = voksim::quotedValue(std::string(1 << 20, 'x'));
    EXPECT_EQ(shown, "\"" + std::string(voksim::kQuotedValueLimit, 'x') + "...\" (1048576 bytes)");
}

TEST(QuotedValue, CutNeverSplitsACharacter)
{
    // 59 ASCII bytes, then a two-byte letter across the limit of 60.
    const std::string value = std::string(59, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // The size given is that of the whole value, 59 + 2 + 10 = 71 bytes. The letter is dropped
    // entirely, so 59 bytes are shown, one fewer than the limit.
    EXPECT_EQ(voksim::quotedValue(value), "\"" + std::string(59, 'a') + "...\" (71 bytes)");
}

}  // namespace
