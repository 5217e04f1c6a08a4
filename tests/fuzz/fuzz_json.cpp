// libFuzzer target: the JSON reader over arbitrary bytes (not NUL-terminated: the length bounds
// every read) and a walk of the tree it answers with the Integer rule of the script conversion.
// No script VM.
#include "services/json_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

unsigned walk(const cJSON* node, int depth)
{
    unsigned sum = 0;
    for (; node; node = node->next) {
        if (depth > CJSON_NESTING_LIMIT + 1) __builtin_trap();
        int64_t integral = 0;
        if (cJSON_IsNumber(node) && json_number_integral(node->valuedouble, &integral)) {
            // An Integer answer must be the number itself.
            if (static_cast<double>(integral) != node->valuedouble) __builtin_trap();
        }
        if (node->string) sum += static_cast<unsigned>(std::strlen(node->string));
        if (cJSON_IsString(node) && node->valuestring) sum += static_cast<unsigned>(std::strlen(node->valuestring));
        sum += walk(node->child, depth + 1);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cJSON* tree = json_parse(reinterpret_cast<const char*>(data), size);
    if (tree) {
        walk(tree, 0);
        cJSON_Delete(tree);
    }
    return 0;
}
