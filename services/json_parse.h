// JSON reading over cJSON, the number rule of the script conversion (which numbers become Integers)
// and the lengths of strings holding a NUL. Pure native (no script values): any thread, no shared
// state.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

// cJSON ends its strings with a NUL, so a string holding one ("\u0000") would end there: the decoded
// lengths of a text's strings (member names and values, in the order the text holds them) are worked
// out from the text itself, for the strings read back in that order.
struct JsonStrings {
    size_t* lengths;     // per string: its decoded length, then the offset of its first NUL; NULL when no string holds a NUL
    size_t count;        // strings in the text
    size_t next;         // the next string json_string_length reads
};

cJSON* json_parse(const char* text, size_t length, const char** value_end = nullptr);  // tree of the first complete value (text after it ignored; *value_end where it ended), or NULL; cJSON_Delete it
bool json_number_integral(double value, int64_t* out);  // true (and *out) for an integral value below 2^53 in magnitude, else a Float
JsonStrings json_strings(const char* text, const char* value_end, const cJSON* tree);  // the lengths when a string of the tree (parsed from text up to value_end) holds a NUL; free with json_strings_free
size_t json_string_length(JsonStrings* strings, const char* decoded);  // the length of the next string in order (its text as cJSON decoded it, or NULL)
void json_strings_free(JsonStrings* strings);
