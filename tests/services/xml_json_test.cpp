// The native XML reader (events, error texts, refused entities, the name stack bound) and the JSON
// reader with its Integer rule, without a script VM.
#include "services/json_parse.h"
#include "services/xml_parse.h"

#include <gtest/gtest.h>
#include <physfs.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> events;
    int finished = 0;
    int cancel_at = -1;   // event index whose callback answers 0
};

int record(XmlParseRequest* r, const std::string& event)
{
    Recorder* rec = static_cast<Recorder*>(r->user_data);
    rec->events.push_back(event);
    return static_cast<int>(rec->events.size()) - 1 == rec->cancel_at ? 0 : 1;
}

std::string data(const XmlParseRequest* r)
{
    return std::string(r->data, r->data_length);
}

std::string name(const XmlParseRequest* r)
{
    return std::string(r->name, r->name_length);
}

XmlParseRequest recording_request(Recorder* rec)
{
    XmlParseRequest r = {};
    r.user_data = rec;
    r.finish = [](XmlParseRequest* q) { static_cast<Recorder*>(q->user_data)->finished++; return 1; };
    r.element_start = [](XmlParseRequest* q) { return record(q, "<" + data(q)); };
    r.content = [](XmlParseRequest* q) { return record(q, "'" + data(q) + "'"); };
    r.attribute = [](XmlParseRequest* q) { return record(q, "@" + name(q) + "=" + data(q)); };
    r.element_end = [](XmlParseRequest* q) { return record(q, ">"); };
    r.processing_instruction = [](XmlParseRequest* q) { return record(q, "?" + name(q) + " " + data(q)); };
    return r;
}

std::vector<std::string> events_of(const std::string& xml)
{
    Recorder rec;
    XmlParseRequest r = recording_request(&rec);
    EXPECT_EQ(1, xml_parse(xml.data(), xml.size(), &r)) << xml << ": " << (r.error ? r.error : "");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(nullptr, r.error);
    EXPECT_EQ(1, rec.finished);
    return rec.events;
}

using Events = std::vector<std::string>;

TEST(XmlParse, EventsArriveInDocumentOrderWithOneContentCallbackPerRunOfText)
{
    struct Case {
        const char* xml;
        Events events;
    };
    const Case cases[] = {
        {"<a x=\"1\"><b>hi</b> there</a>", {"<a", "@x=1", "<b", "'hi'", ">", "' there'", ">"}},
        // Comments, CDATA and references do not split a run; an empty attribute is no event.
        {"<a v=\"\" w='&lt;'>one<!-- note -->two<![CDATA[<3]]>&amp;&#65;&#x42;</a>",
         {"<a", "@w=<", "'onetwo<3&AB'", ">"}},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r/>\n", {"<r", ">"}},
        // An instruction without content is no event either.
        {"<r><?target some data?><?bare?><?spaced   ?></r>", {"<r", "?target some data", ">"}},
        {"<?top here?><r e=''/>", {"?top here", "<r", ">"}},
        {"<r>\n  <s/>\n</r>", {"<r", "'\n  '", "<s", ">", "'\n'", ">"}},
        // Text in another declared encoding arrives as UTF-8.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xe9</r>", {"<r", "'\xc3\xa9'", ">"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.events, events_of(c.xml)) << c.xml;
}

TEST(XmlParse, FailuresCarryTheReadersTextsAndStillCallFinish)
{
    std::string nested;
    for (int i = 0; i < 3000; i++) nested += "<ab>";
    struct Case {
        std::string xml;
        const char* error;
    };
    const Case cases[] = {
        {"", "XML document is incomplete or malformed"},
        {"   \n", "XML document is incomplete or malformed"},
        {"<a><b></b>", "XML document is incomplete or malformed"},
        {"<a></b>", "Close tag does not match open tag (<Tag> .. </OtherTag>)"},
        {"<a>&nope;</a>", "Invalid character or entity reference (&whatever;)"},
        {"<a>&#0;</a>", "Invalid character or entity reference (&whatever;)"},
        {"<a><</a>", "Syntax error (unexpected byte)"},
        {"<a x=1/>", "Syntax error (unexpected byte)"},
        {"<a/><b/>", "Syntax error (unexpected byte)"},
        {nested, "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        {"<" + std::string(9000, 'n') + "/>", "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        // No entity is ever declared: neither expansion bombs nor external files.
        {"<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;\">]><a>&y;</a>",
         "Invalid character or entity reference (&whatever;)"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         "Invalid character or entity reference (&whatever;)"},
        // Behind an external DTD that is never read, an undeclared reference is refused too.
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>", "Invalid character or entity reference (&whatever;)"},
    };
    for (const Case& c : cases) {
        Recorder rec;
        XmlParseRequest r = recording_request(&rec);
        EXPECT_EQ(0, xml_parse(c.xml.data(), c.xml.size(), &r)) << c.xml.substr(0, 80);
        EXPECT_EQ(-1, r.status);
        EXPECT_STREQ(c.error, r.error) << c.xml.substr(0, 80);
        EXPECT_EQ(1, rec.finished);
        for (const std::string& e : rec.events) EXPECT_EQ(std::string::npos, e.find("root:")) << "file content read";
    }
}

TEST(XmlParse, ACallbackAnsweringZeroCancels)
{
    for (int at : {0, 1, 2}) {
        Recorder rec;
        rec.cancel_at = at;
        XmlParseRequest r = recording_request(&rec);
        const std::string xml = "<a x=\"1\">text<b/></a>";
        EXPECT_EQ(0, xml_parse(xml.data(), xml.size(), &r));
        EXPECT_STREQ("Cancelled", r.error);
        EXPECT_EQ(static_cast<size_t>(at) + 1, rec.events.size()) << "no callback after the cancel";
        EXPECT_EQ(1, rec.finished);
    }
    Recorder rec;
    XmlParseRequest r = recording_request(&rec);
    r.begin = [](XmlParseRequest*) { return 0; };
    EXPECT_EQ(0, xml_parse("<a/>", 4, &r));
    EXPECT_STREQ("Cancelled", r.error);
    EXPECT_TRUE(rec.events.empty());
}

TEST(XmlParse, AnUnreadableFileFailsWithoutFinish)
{
    ASSERT_TRUE(PHYSFS_init("velmor_native_tests"));
    Recorder rec;
    XmlParseRequest r = recording_request(&rec);
    EXPECT_EQ(0, xml_parse_file("no/such/file.xml", &r));
    EXPECT_EQ(-1, r.status);
    EXPECT_STREQ("Couldn't load file", r.error);
    EXPECT_EQ(0, rec.finished);
    PHYSFS_deinit();
}

TEST(JsonParse, IntegralNumbersWithinExactRangeAreIntegersOthersFloats)
{
    struct Case {
        const char* text;
        bool integral;
        int64_t value;
    };
    const Case cases[] = {
        {"1", true, 1},
        {"1.0", true, 1},
        {"2e3", true, 2000},
        {"-0", true, 0},
        {"-42", true, -42},
        {"9007199254740991", true, 9007199254740991LL},   // 2^53 - 1, the largest exact one
        {"2.5", false, 0},
        {"9007199254740993", false, 0},                 // beyond 2^53: digits already lost
        {"1e19", false, 0},                             // outside the 64-bit range
        {"-1e300", false, 0},
    };
    for (const Case& c : cases) {
        cJSON* tree = json_parse(c.text, std::strlen(c.text));
        ASSERT_NE(nullptr, tree) << c.text;
        int64_t value = 0;
        EXPECT_EQ(c.integral, json_number_integral(tree->valuedouble, &value)) << c.text;
        if (c.integral) {
            EXPECT_EQ(c.value, value) << c.text;
        }
        cJSON_Delete(tree);
    }
}

TEST(JsonParse, TextAfterACompleteValueIsIgnoredAndBrokenTextRefused)
{
    const std::string trailing = "[1, 2] and more";
    cJSON* tree = json_parse(trailing.data(), trailing.size());
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(2, cJSON_GetArraySize(tree));
    cJSON_Delete(tree);
    for (const char* broken : {"", "{\"a\": 1", "[1,]", "nul", "\"open"}) {
        EXPECT_EQ(nullptr, json_parse(broken, std::strlen(broken))) << broken;
    }
    // The length bounds the read: a value cut by it is incomplete.
    EXPECT_EQ(nullptr, json_parse("[1, 2]", 4));
}

}  // namespace

// Member names and string values in text order, each with the length json_strings gives it.
static void collect_strings(const cJSON* node, bool named, JsonStrings* strings, std::vector<std::string>* out)
{
    for (; node; node = node->next) {
        if (named) out->push_back(std::string(node->string, json_string_length(strings, node->string)));
        if (cJSON_IsString(node)) out->push_back(std::string(node->valuestring, json_string_length(strings, node->valuestring)));
        collect_strings(node->child, cJSON_IsObject(node), strings, out);
    }
}

// cJSON ends its strings at their first NUL; the lengths worked out from the text keep the rest, for
// an escaped NUL, one cJSON reads from four bad hex digits, and a NUL byte in the text itself.
TEST(JsonParse, StringsHoldingANulKeepTheirWholeLength)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::vector<std::string> strings;   // in text order
    };
    const Case cases[] = {
        {R"(["a\u0000b"])", {"a\0b"s}},
        {R"({"a\u0000":1})", {"a\0"s}},
        {R"({"k\u0000x": "v\u0000\u00e9\ud83d\ude00z", "n": ["\"\\\/\b\f\n\r\t\u0000", {"m": "\u0000"}]})",
         {"k\0x"s, "v\0\xC3\xA9\xF0\x9F\x98\x80z"s, "n"s, "\"\\/\b\f\n\r\t\0"s, "m"s, "\0"s}},
        {R"(["a\u00zzb", "\u0000\u0000"])", {"a\0b"s, "\0\0"s}},
        // Bad hex digits that take the first of two backslashes: the second escapes the closing quote.
        {R"(["\u000\\", "z"])", {"\0\""s, "z"s}},
        {"[\"a\0b\", \"c\"]"s, {"a\0b"s, "c"s}},
        // Strings after the value are not the value's.
        {R"(["x\u0000y"] "tail \u0000" ["z"])", {"x\0y"s}},
        // No NUL: cJSON's own ends are the lengths.
        {R"({"t\u00e9": "\ud83d\ude00"})", {"t\xC3\xA9"s, "\xF0\x9F\x98\x80"s}},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        cJSON* tree = json_parse(c.text.data(), c.text.size(), &end);
        ASSERT_NE(nullptr, tree) << c.text;
        JsonStrings strings = json_strings(c.text.data(), end, tree);
        std::vector<std::string> got;
        collect_strings(tree, false, &strings, &got);
        EXPECT_EQ(c.strings, got) << c.text;
        json_strings_free(&strings);
        cJSON_Delete(tree);
    }
}
