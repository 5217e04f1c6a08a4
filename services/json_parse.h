// JSON reading over cJSON and the number rule of the script conversion: which numbers become
// Integers. Pure native (no script values): any thread, no shared state.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

cJSON* json_parse(const char* text, size_t length);      // tree of the first complete value (text after it ignored), or NULL; cJSON_Delete it
bool json_number_integral(double value, int64_t* out);  // true (and *out) for an integral value below 2^53 in magnitude, else a Float
