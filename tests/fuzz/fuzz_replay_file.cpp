// libFuzzer target: the replay file reader (QVK::Recording.parse_replay) inside the real engine VM.
// The engine starts once, headless, on a temporary game directory; every input is read as a replay
// file. Reading may only answer the parsed data or raise a RuntimeError with its message; any other
// exception (a NoMethodError, TypeError, ArgumentError ... from a corner the reader did not
// expect) is a finding, and so is parsed data that names an event a replay must never call or
// hands an event anything but a plain literal value (nil, true, false, a number, a String, a Symbol).
// velmor/recording.rb is loaded again from the source tree with branch probes
// (tests/fuzz/ruby_coverage.h), after checking that it reads the seed files exactly as the
// framework's compiled copy does; libFuzzer is guided by those and by one instrumented function per
// kind of outcome (which error, which events with which kinds of values, how many per tick).
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "fuzz_vm.h"
#include "ruby_coverage.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

namespace {

// One instrumented function per feature: calling hit<N> is an edge of its own for libFuzzer.
constexpr size_t FEATURES = 1024;
volatile uint32_t g_sink;

template <size_t N>
__attribute__((noinline)) void hit()
{
    g_sink = g_sink + N + 1;
}

template <size_t... N>
constexpr std::array<void (*)(), sizeof...(N)> hit_table(std::index_sequence<N...>)
{
    return {&hit<N>...};
}

constexpr auto g_hits = hit_table(std::make_index_sequence<FEATURES>{});

void feature(size_t group, size_t value)
{
    g_hits[(group * 131 + value) % FEATURES]();
}

struct ParseCall {
    mrb_value recording_class;
    mrb_value text;
};

mrb_value parse_body(mrb_state* mrb, void* userdata)
{
    auto* call = static_cast<ParseCall*>(userdata);
    mrb_value argv[2] = {call->text, mrb_str_new_lit(mrb, "fuzz.txt")};
    return mrb_funcall_argv(mrb, call->recording_class, mrb_intern_lit(mrb, "parse_replay"), 2, argv);
}

// Every parsed entry names a replayable event.
mrb_value check_body(mrb_state* mrb, void* userdata)
{
    mrb_value data = *static_cast<mrb_value*>(userdata);
    mrb_value recording = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    mrb_value allowed = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "REPLAYABLE_EVENTS"));
    mrb_value history = mrb_hash_get(mrb, data, mrb_symbol_value(mrb_intern_lit(mrb, "input_history")));
    mrb_value lists = mrb_hash_values(mrb, history);
    for (mrb_int i = 0; i < RARRAY_LEN(lists); ++i) {
        mrb_value list = mrb_ary_ref(mrb, lists, i);
        for (mrb_int j = 0; j < RARRAY_LEN(list); ++j) {
            mrb_value entry = mrb_ary_ref(mrb, list, j);
            mrb_value name = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_lit(mrb, "name")));
            mrb_value found = mrb_funcall_argv(mrb, allowed, mrb_intern_lit(mrb, "include?"), 1, &name);
            if (!mrb_test(found)) __builtin_trap();
            mrb_value index = mrb_funcall_argv(mrb, allowed, mrb_intern_lit(mrb, "index"), 1, &name);
            size_t event = mrb_integer_p(index) ? static_cast<size_t>(mrb_integer(index)) : 0;
            feature(1, event);
            feature(2, event * 8 + static_cast<size_t>(RARRAY_LEN(list) > 7 ? 7 : RARRAY_LEN(list)));
            const char* keys[] = {"value_1", "value_2", "value_3"};
            for (size_t k = 0; k < 3; ++k) {
                mrb_value v = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, keys[k])));
                // Values reach the event methods: only plain literals, never a container.
                switch (mrb_type(v)) {
                case MRB_TT_FALSE: case MRB_TT_TRUE: case MRB_TT_INTEGER: case MRB_TT_FLOAT: case MRB_TT_STRING:
                case MRB_TT_SYMBOL:
                    break;
                default:
                    __builtin_trap();
                }
                feature(3 + k, event * 16 + static_cast<size_t>(mrb_type(v)));
                if (mrb_string_p(v)) feature(6, static_cast<size_t>(RSTRING_LEN(v)));
            }
        }
    }
    feature(7, static_cast<size_t>(RARRAY_LEN(lists)));
    return mrb_nil_value();
}

// The reader's own messages; a RuntimeError with any other (the framework's report of a missing
// method, for one) is a finding.
bool reader_message(mrb_state* mrb, mrb_value exception)
{
    static const char* const prefixes[] = {"The replay file ", "Replay data seems corrupt. ",
                                           "Unable to parse replay entry ", "Unable able to parse replay entry "};
    mrb_value message = mrb_funcall_argv(mrb, exception, mrb_intern_lit(mrb, "message"), 0, nullptr);
    if (!mrb_string_p(message)) return false;
    std::string text(RSTRING_PTR(message), static_cast<size_t>(RSTRING_LEN(message)));
    for (size_t i = 0; i < sizeof prefixes / sizeof prefixes[0]; ++i) {
        if (text.rfind(prefixes[i], 0) == 0) {
            feature(8, i);
            return true;
        }
    }
    return false;
}

// The reader's answer for one input as text: the parsed data, or the exception's class and message.
std::string answer(mrb_state* mrb, const std::string& input)
{
    ParseCall call;
    call.recording_class = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    call.text = mrb_str_new(mrb, input.data(), static_cast<mrb_int>(input.size()));
    mrb_value result;
    const bool parsed = script_protect(mrb, parse_body, &call, &result);
    mrb_value shown = parsed ? mrb_inspect(mrb, result) : mrb_funcall_argv(mrb, result, mrb_intern_lit(mrb, "inspect"), 0, nullptr);
    return std::string(parsed ? "parsed " : "raised ") + std::string(RSTRING_PTR(shown), static_cast<size_t>(RSTRING_LEN(shown)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    mrb_state* mrb = fuzz_vm::start((*argv)[0]);
    fuzz_vm::instrument(mrb, "fuzz_replay_file", {"velmor/recording.rb"}, [mrb] {
        return fuzz_vm::seed_answers("fuzz_replay_file", [mrb](const uint8_t* data, size_t size) {
            return answer(mrb, std::string(reinterpret_cast<const char*>(data), size));
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = g_script_host.vm;
    if (size > (64u << 10)) return 0;
    int arena = mrb_gc_arena_save(mrb);
    ParseCall call;
    call.recording_class = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    call.text = mrb_str_new(mrb, reinterpret_cast<const char*>(data), static_cast<mrb_int>(size));
    mrb_value result;
    if (script_protect(mrb, parse_body, &call, &result)) {
        mrb_value failure;
        if (!script_protect(mrb, check_body, &result, &failure)) __builtin_trap();
    } else if (!mrb_obj_is_kind_of(mrb, result, mrb_class_get(mrb, "RuntimeError")) || !reader_message(mrb, result)) {
        char* text = script_exception_text(mrb, result);
        fprintf(stderr, "unexpected exception: %s\n", text ? text : "?");
        SDL_free(text);
        __builtin_trap();
    }
    mrb_gc_arena_restore(mrb, arena);
    fuzz_vm::settle(mrb);
    return 0;
}
