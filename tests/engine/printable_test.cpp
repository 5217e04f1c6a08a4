// A client's text made printable: which bytes are escaped and how, what a line-keeping text keeps
// and how it marks its lines, and a buffer too small for the whole text.
#include "engine/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(const std::string& text, int flags = PRINTABLE_ONE_LINE)
{
    std::string out(text_printable(text.data(), text.size(), flags, nullptr, 0) + 1, '?');
    out.resize(text_printable(text.data(), text.size(), flags, &out[0], out.size()));
    return out;
}

TEST(Printable, EscapesEveryControlCharacterAndKeepsTheRest)
{
    const struct {
        std::string text;
        int flags;
        const char* expected;
    } cases[] = {
        {"plain text ~!", PRINTABLE_ONE_LINE, "plain text ~!"},
        {"\x1b]0;pwned\x07\x1b[31mRED", PRINTABLE_ONE_LINE, "\\e]0;pwned\\x07\\e[31mRED"},
        {"\r - [Engine] forged line", PRINTABLE_ONE_LINE, "\\r - [Engine] forged line"},
        {"a\nb\tc", PRINTABLE_ONE_LINE, "a\\nb\\tc"},
        {"a\nb\tc\rd", PRINTABLE_KEEP_LINES, "a\n| b\tc\\rd"},
        // A kept line cannot pass for a log line of the engine's: each after the first is marked.
        {"x\n- [Engine] forged\n\n* [Engine] too\n", PRINTABLE_KEEP_LINES, "x\n| - [Engine] forged\n\n| * [Engine] too\n"},
        {"\n\x1b[2J- [Engine] forged", PRINTABLE_KEEP_LINES, "\n| \\e[2J- [Engine] forged"},
        {std::string("nul\0del\x7f", 8), PRINTABLE_ONE_LINE, "nul\\x00del\\x7F"},
        {"\xc2\x9b" "31m and \xc2\x85", PRINTABLE_ONE_LINE, "\\u009B31m and \\u0085"},   // C1 controls as UTF-8
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", PRINTABLE_ONE_LINE, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x9b" "31m \xc3 \xc0\xaf \xed\xa0\x80", PRINTABLE_ONE_LINE, "\\x9B31m \\xC3 \\xC0\\xAF \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text, c.flags), c.expected) << c.expected;
}

TEST(Printable, CutsBeforeAnEscapeThatDoesNotFit)
{
    const std::string text = "ab\x1b" "cd";
    char out[4];  // "ab", then "\\e" and the NUL would take 5
    EXPECT_EQ(text_printable(text.data(), text.size(), PRINTABLE_ONE_LINE, out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(text_printable(text.data(), text.size(), PRINTABLE_ONE_LINE, out, 0), 0u);
    // A line's mark and its first character fit together or not at all.
    const std::string lines = "ab\ncd";
    char four[5];  // "ab\n", then "| c" and the NUL would take 7
    EXPECT_EQ(text_printable(lines.data(), lines.size(), PRINTABLE_KEEP_LINES, four, sizeof four), 3u);
    EXPECT_STREQ(four, "ab\n");
}

}  // namespace
