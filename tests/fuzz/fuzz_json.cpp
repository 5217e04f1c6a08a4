// libFuzzer target: the JSON reader over arbitrary bytes (not NUL-terminated: the length bounds
// every read) and a walk of the tree it answers with the Integer rule of the script conversion and
// the lengths of strings worked out from the text (every byte of a string up to its length is read,
// and cJSON's terminator must follow it).
// No script VM.
#include "services/json_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

unsigned string_sum(const char* text, JsonStrings* strings)
{
    const size_t length = json_string_length(strings, text);
    if (!text) return 0;
    if (length < std::strlen(text) || text[length] != '\0') __builtin_trap();
    unsigned sum = 0;
    for (size_t i = 0; i < length; i++) sum += static_cast<unsigned char>(text[i]);
    return sum + static_cast<unsigned>(length);
}

unsigned walk(const cJSON* node, int depth, bool named, JsonStrings* strings)
{
    unsigned sum = 0;
    for (; node; node = node->next) {
        if (depth > CJSON_NESTING_LIMIT + 1) __builtin_trap();
        int64_t integral = 0;
        if (cJSON_IsNumber(node) && json_number_integral(node->valuedouble, &integral)) {
            // An Integer answer must be the number itself.
            if (static_cast<double>(integral) != node->valuedouble) __builtin_trap();
        }
        // In text order, as the script conversion takes them: a member's name, then its value.
        if (named) sum += string_sum(node->string, strings);
        if (cJSON_IsString(node)) sum += string_sum(node->valuestring, strings);
        sum += walk(node->child, depth + 1, cJSON_IsObject(node), strings);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = nullptr;
    cJSON* tree = json_parse(text, size, &end);
    if (tree) {
        if (!end || end < text || end > text + size) __builtin_trap();
        JsonStrings strings = json_strings(text, end, tree);
        const bool lengths = strings.lengths != nullptr;
        walk(tree, 0, false, &strings);
        // Every string of the text was taken, in order, and none was found out of step (which drops
        // the lengths).
        if (lengths && (!strings.lengths || strings.next != strings.count)) __builtin_trap();
        json_strings_free(&strings);
        cJSON_Delete(tree);
    }
    return 0;
}
