// A mistyped option is answered with the one meant, and a word that is no option's near
// miss with none: a wrong suggestion would mislead more than no suggestion.
#include "option_suggestion.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kOptions = {"--report", "--trace", "--trace-level", "--vcd",
                                           "--html",   "--work",  "--quiet"};

TEST(OptionSuggestion, NamesTheOptionMeantAndNoneForAFarMiss)
{
    const struct {
        const char* typed;
        const char* meant;  // nullptr: no suggestion
    } cases[] = {
        {"--reprot", "--report"},  // two letters swapped
        {"--tracelevel", "--trace-level"},
        {"--trace-levle", "--trace-level"},
        {"--vdc", "--vcd"},
        {"--quite", "--quiet"},
        {"--work", "--work"},
        {"--verbose", nullptr},
        {"--x", nullptr},
        {"--images-anywhere-please", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> suggested = voksim::closestOption(c.typed, kOptions);
        if (c.meant) {
            EXPECT_EQ(suggested, std::optional<std::string>(c.meant)) << c.typed;
        } else {
            EXPECT_EQ(suggested, std::nullopt) << c.typed << " was taken for " << suggested.value_or("");
        }
    }
}

}  // namespace
