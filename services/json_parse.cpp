// JSON reading over cJSON. cJSON bounds nesting (CJSON_NESTING_LIMIT) and keeps numbers as
// doubles, so an integer beyond 2^53 has already lost digits: such numbers, and integral values
// outside the 64-bit range, stay Floats instead of turning into made-up Integers. Its strings end
// with a NUL, so the length of one that holds a NUL is worked out from the text.
// Pure native; any thread.
#include "services/json_parse.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Four hex digits as cJSON reads them: 0 when any of them is not a hex digit.
unsigned hex4(const unsigned char* p)
{
    unsigned value = 0;
    for (int i = 0; i < 4; i++) {
        const unsigned char c = p[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return 0;
        value = value * 16 + digit;
    }
    return value;
}

// The decoded length and the offset of the first NUL (the length when there is none) of the text
// between a string's quotes (end: the closing one), decoded as cJSON decodes it: the text parsed, so
// every "\u" sequence is whole.
void decoded_length(const unsigned char* p, const unsigned char* end, size_t* length, size_t* first_nul)
{
    size_t n = 0;
    *first_nul = SIZE_MAX;
    while (p < end) {
        if (*p != '\\') {
            if (*p == 0 && *first_nul == SIZE_MAX) *first_nul = n;
            n++;
            p++;
            continue;
        }
        // As cJSON reads it: a backslash right before the closing quote escapes that quote (the end
        // was found taking "\\" as a pair, a "\u" sequence before may have taken the first of two).
        if (p[1] != 'u') {
            n++;
            p += 2;
            continue;
        }
        if (end - p < 6) break;
        unsigned code = hex4(p + 2);
        size_t step = 6;
        if (code >= 0xD800 && code <= 0xDBFF && end - p >= 12) {
            code = 0x10000;  // a surrogate pair: always four bytes
            step = 12;
        }
        if (code == 0 && *first_nul == SIZE_MAX) *first_nul = n;
        n += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        p += step;
    }
    *length = n;
    if (*first_nul == SIZE_MAX) *first_nul = n;
}

// Member names and string values in the tree, in the order the text holds them.
size_t count_strings(const cJSON* node, bool named)
{
    size_t n = 0;
    for (; node; node = node->next) {
        if (named) n++;
        if (cJSON_IsString(node)) n++;
        n += count_strings(node->child, cJSON_IsObject(node));
    }
    return n;
}

}  // namespace

cJSON* json_parse(const char* text, size_t length, const char** value_end)
{
    if (value_end) *value_end = nullptr;
    if (!text) return nullptr;
    return cJSON_ParseWithLengthOpts(text, length, value_end, 0);
}

bool json_number_integral(double value, int64_t* out)
{
    constexpr double EXACT_LIMIT = 9007199254740992.0;   // 2^53
    if (!std::isfinite(value) || std::trunc(value) != value) return false;
    if (value >= EXACT_LIMIT || value <= -EXACT_LIMIT) return false;   // 2^53 itself may be a rounded 2^53 + 1
    *out = static_cast<int64_t>(value);
    return true;
}

JsonStrings json_strings(const char* text, const char* value_end, const cJSON* tree)
{
    JsonStrings strings = {nullptr, 0, 0};
    if (!text || !value_end || value_end < text || !tree) return strings;
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const auto* end = reinterpret_cast<const unsigned char*>(value_end);
    // Only a raw NUL or a "\u" escape can put a NUL into a string.
    if (!std::memchr(begin, 0, size_t(end - begin)) && !memmem(begin, size_t(end - begin), "\\u", 2)) return strings;
    size_t count = 0;
    for (const unsigned char* p = begin; p < end; p++) {
        if (*p != '"') continue;
        count++;
        for (p++; p < end && *p != '"'; p++) {
            if (*p == '\\') p++;
        }
    }
    // Outside strings a parsed text holds no quotes, so its strings are these; a tree that counts
    // otherwise keeps the lengths cJSON's own ends give.
    if (count == 0 || count != count_strings(tree, false)) return strings;
    auto* lengths = static_cast<size_t*>(std::malloc(count * 2 * sizeof(size_t)));
    if (!lengths) return strings;
    bool nul = false;
    size_t i = 0;
    for (const unsigned char* p = begin; p < end; p++) {
        if (*p != '"') continue;
        const unsigned char* start = ++p;
        for (; p < end && *p != '"'; p++) {
            if (*p == '\\') p++;
        }
        decoded_length(start, p < end ? p : end, &lengths[2 * i], &lengths[2 * i + 1]);
        if (lengths[2 * i + 1] != lengths[2 * i]) nul = true;
        i++;
    }
    if (!nul) {
        std::free(lengths);
        return strings;
    }
    strings.lengths = lengths;
    strings.count = count;
    return strings;
}

size_t json_string_length(JsonStrings* strings, const char* decoded)
{
    const size_t ended = decoded ? std::strlen(decoded) : 0;
    if (!strings->lengths || strings->next >= strings->count) return ended;
    const size_t* entry = &strings->lengths[2 * strings->next++];
    // A string whose first NUL is not where the text puts it is not the string this entry is for: the
    // text and the tree went different ways, and no length past cJSON's own end is trusted.
    if (!decoded || entry[1] != ended) {
        json_strings_free(strings);
        return ended;
    }
    return entry[0];
}

void json_strings_free(JsonStrings* strings)
{
    std::free(strings->lengths);
    strings->lengths = nullptr;
    strings->count = 0;
    strings->next = 0;
}
