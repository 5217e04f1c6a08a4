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
        // The line and paragraph separators break the line in editors and browsers: no line feed kept.
        {"x\xe2\x80\xa8- [Engine] forged \xe2\x80\xa9", PRINTABLE_ONE_LINE, "x\\u2028- [Engine] forged \\u2029"},
        {"x\xe2\x80\xa8- [Engine] forged\ny", PRINTABLE_KEEP_LINES, "x\\u2028- [Engine] forged\n| y"},
        {"\xe2\x80\xa7 \xe2\x80\xaa \xe2\x80", PRINTABLE_ONE_LINE, "\xe2\x80\xa7 \xe2\x80\xaa \\xE2\\x80"},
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

TEST(Printable, TellsWellFormedUtf8)
{
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"app/main.rb", true},
        {"app/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.rb", true},
        {"\xc0\xae\xc0\xae/evil.rb", false},   // an overlong "."
        {"a\xed\xa0\x80" "b", false},              // a surrogate
        {"a\xf4\x90\x80\x80", false},          // above U+10FFFF
        {"a\xe2\x82", false},                  // cut at the end
        {"a\x80" "b", false},                      // a continuation byte alone
        {"a\xff" "b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text_is_utf8(c.text.data(), c.text.size()), c.utf8) << shown(c.text);
}

TEST(Printable, ShownIsOneEscapedLine)
{
    EXPECT_EQ(text_shown("\x1b]0;pwn\x07=1"), "\\e]0;pwn\\x07=1");
    EXPECT_EQ(text_shown("a\nb"), "a\\nb");
    EXPECT_EQ(text_shown(nullptr), "");
    EXPECT_EQ(text_shown(std::string("a\0b", 3).data(), 3), "a\\x00b");
}

}  // namespace
