// JSON reading over cJSON. cJSON bounds nesting (CJSON_NESTING_LIMIT) and keeps numbers as
// doubles, so an integer beyond 2^53 has already lost digits: such numbers, and integral values
// outside the 64-bit range, stay Floats instead of turning into made-up Integers.
// Pure native; any thread.
#include "services/json_parse.h"

#include <cmath>

cJSON* json_parse(const char* text, size_t length)
{
    if (!text) return nullptr;
    return cJSON_ParseWithLengthOpts(text, length, nullptr, 0);
}

bool json_number_integral(double value, int64_t* out)
{
    constexpr double EXACT_LIMIT = 9007199254740992.0;   // 2^53
    if (!std::isfinite(value) || std::trunc(value) != value) return false;
    if (value >= EXACT_LIMIT || value <= -EXACT_LIMIT) return false;   // 2^53 itself may be a rounded 2^53 + 1
    *out = static_cast<int64_t>(value);
    return true;
}
