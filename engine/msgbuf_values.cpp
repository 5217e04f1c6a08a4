// Message-buffer writers for script values: numbers and Strings read straight from mruby values
// (no VM call, nothing here can raise). Simulation thread, or the main thread during boot.
#include "engine/msgbuf.h"

#include <mruby.h>
#include <mruby/string.h>

#include <cmath>

// Truncation toward zero that saturates at the int32 range; NaN gives 0.
static int32_t f64_to_i32(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

bool msgbuf_write_value_i32_or(MessageBuffer* buffer, mrb_value value, int32_t fallback)
{
    if (mrb_integer_p(value)) return msgbuf_write_i32(buffer, int32_t(uint32_t(uint64_t(mrb_integer(value)))));
    if (mrb_float_p(value)) return msgbuf_write_i32(buffer, f64_to_i32(double(mrb_float(value))));
    return msgbuf_write_i32(buffer, fallback);
}

bool msgbuf_write_value_i32(MessageBuffer* buffer, mrb_value value)
{
    return msgbuf_write_value_i32_or(buffer, value, 0);
}

bool msgbuf_write_value_f32_or(MessageBuffer* buffer, mrb_value value, float fallback)
{
    if (mrb_integer_p(value)) return msgbuf_write_f32(buffer, float(mrb_integer(value)));
    if (mrb_float_p(value)) return msgbuf_write_f32(buffer, float(mrb_float(value)));
    return msgbuf_write_f32(buffer, fallback);
}

bool msgbuf_write_value_f32(MessageBuffer* buffer, mrb_value value)
{
    return msgbuf_write_value_f32_or(buffer, value, 0.0f);
}

bool msgbuf_write_value_string(MessageBuffer* buffer, mrb_value string_object)
{
    if (!mrb_string_p(string_object)) return msgbuf_write_bytes(buffer, nullptr, 0);
    return msgbuf_write_bytes(buffer, RSTRING_PTR(string_object), uint64_t(RSTRING_LEN(string_object)));
}

bool msgbuf_write_value_string_or(MessageBuffer* buffer, mrb_value string_object, const char* text)
{
    if (mrb_string_p(string_object)) return msgbuf_write_value_string(buffer, string_object);
    return msgbuf_write_string(buffer, text ? text : "");
}
