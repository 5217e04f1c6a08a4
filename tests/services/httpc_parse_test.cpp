// The HTTP client's text handling: form encoding, caller header lines and the splitting of
// received header blocks (network input).
#include "services/httpc_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// HttpcBytes is a pointer and a length with no terminator; this copies exactly length bytes.
std::string str(HttpcBytes b)
{
    return std::string(b.data, b.length);
}

// The callback appends each name and value pair to the vector passed as user, and answers true for
// every pair.
bool collect(void* user, HttpcBytes name, HttpcBytes value)
{
    static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(str(name), str(value));
    return true;
}

}  // namespace

TEST(HttpcParse, UrlEncodeKeepsOnlyUnreservedBytes)
{
    // Built by concatenation because a literal would end at the embedded NUL; letters, digits and
    // ~-._ stay, and every other byte becomes %XX in uppercase hex, e.g. space to %20, '/' to %2F,
    // 0xFF to %FF.
    const std::string all = std::string("a b&=~-._Z9/") + '\0' + "\xff";
    EXPECT_EQ("a%20b%26%3D~-._Z9%2F%00%FF", httpc_url_encode(all.data(), all.size()));
}

TEST(HttpcParse, FormBodyPairsFieldsInOrder)
{
    struct Case {
        std::vector<std::string> fields;
        const char* body;
    } cases[] = {
        {{"a b", "x&y"}, "a%20b=x%26y"},
        {{"k", "1", "k2", ""}, "k=1&k2="},
        {{"k", "1", "lone"}, "k=1&lone="},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<HttpcBytes> spans;
        for (const std::string& f : c.fields) spans.push_back({f.data(), f.size()});
        EXPECT_EQ(c.body, httpc_form_body(spans.data(), spans.size())) << c.body;
    }
}

TEST(HttpcParse, SchemeGateIsExactAndCaseSensitive)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://host/", true}, {"https://host/", true}, {"HTTP://host/", false}, {"ftp://host/", false},
        {"http:/host", false},  {"https:", false},       {"", false},            {nullptr, false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(ok, httpc_url_scheme_ok(url)) << (url ? url : "(null)");
}

TEST(HttpcParse, CallerHeaderLines)
{
    // The header name matches without regard to case.
    EXPECT_TRUE(httpc_header_is_content_type("content-type: text/plain"));
    EXPECT_FALSE(httpc_header_is_content_type("Content-Typo: x"));
    // The value skips the spaces and tabs after the colon; a line with no colon gives "".
    EXPECT_STREQ("text/plain", httpc_header_value("Content-Type: \t text/plain"));
    EXPECT_STREQ("", httpc_header_value("NoColon"));
    EXPECT_TRUE(httpc_header_line_ok("X-A: 1"));
    // An embedded CRLF is refused so one caller line cannot smuggle in a second header; an empty
    // line is refused too.
    EXPECT_FALSE(httpc_header_line_ok("X-A: 1\r\nX-Injected: 2"));
    EXPECT_FALSE(httpc_header_line_ok(""));

    // "x-a : 2" names the same header as "X-A: 1" despite its case and the space before the colon;
    // the merge keeps the first one's position and the later line.
    const char* lines[] = {"X-A: 1", "Accept: */*", "x-a : 2", "X-B: 3"};
    std::vector<const char*> merged = httpc_headers_merge(lines, 4);
    ASSERT_EQ(3u, merged.size());
    EXPECT_STREQ("x-a : 2", merged[0]);  // replaced in place, the later value wins
    EXPECT_STREQ("Accept: */*", merged[1]);
    EXPECT_STREQ("X-B: 3", merged[2]);
}

TEST(HttpcParse, HeaderBlockSkipsTheStatusLineAndTrimsEachLine)
{
    // Covers a skipped status line, trimmed padding and tabs, an empty value, a bare \n ending, a
    // colon inside a value (split at the first), a leading colon (whole line kept as name), a
    // blank line dropped and a last line with no ending.
    const std::string block =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/html \r\n"
        "  X-Spaced :  padded value\t\r\n"
        "X-Empty:\r\n"
        "NoColon\n"
        "X-Url: http://a:b/c\r\n"
        ":leading colon\r\n"
        "   \r\n"
        "X-Last: no line end";
    std::vector<std::pair<std::string, std::string>> got;
    EXPECT_TRUE(httpc_header_block_each(block.data(), block.size(), collect, &got));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/html"}, {"X-Spaced", "padded value"}, {"X-Empty", ""},
        {"NoColon", ""},               {"X-Url", "http://a:b/c"},   {":leading colon", ""},
        {"X-Last", "no line end"},
    };
    EXPECT_EQ(expected, got);
}

TEST(HttpcParse, HeaderBlockReadsOnlyItsLength)
{
    // The length ends the block mid-line: nothing past it may be seen.
    const char text[] = "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: secret";
    std::vector<std::pair<std::string, std::string>> got;
    // Subtracting 1 drops the NUL and 8 drops ": secret", so the block ends right after "X-B",
    // which must come back with an empty value.
    httpc_header_block_each(text, sizeof(text) - 1 - 8, collect, &got);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("X-B", got[1].first);
    EXPECT_EQ("", got[1].second);
}
