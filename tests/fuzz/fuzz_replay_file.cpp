// libFuzzer target: the replay file reader (QVK::Recording.parse_replay: the native reader of
// devtools/replay_file.cpp and the framework's reading of the lines it leaves over) inside the real
// engine VM. The engine starts once, headless, on a temporary game directory; every input is read
// as a replay file. Reading may only answer the parsed data or raise a RuntimeError with its
// message; any other exception (a NoMethodError, TypeError, ArgumentError ... from a corner the
// reader did not expect) is a finding, and so is parsed data that names an event a replay must
// never call, hands an event anything but a plain literal value (nil, true, false, a number, a
// String, a Symbol), more or fewer values than the event takes, or a value of another kind than a
// recording writes there (a Float key code, a scancode past 511, a stick past its range ...). Every
// entry line the native reader reads itself must give exactly the entry the framework's own reading
// of that line (QVK::Recording.parse_entry) gives.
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
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devtools/replay_file.h"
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

// Whether v is what a recording writes for a value of that kind (an entry of ENTRY_VALUES: its name
// and its kind's letter): whole numbers are Integers within their kind's range, a stick's position
// and other numbers finite and in range, the wheel's inverted true or false. Key codes and
// controller button codes are checked for being Integers here; which codes name a key is the
// reader's own table.
bool fits_kind(mrb_state* mrb, mrb_value value_shape, mrb_value v)
{
    if (!mrb_array_p(value_shape) || RARRAY_LEN(value_shape) < 2) return false;
    mrb_value letter = mrb_ary_ref(mrb, value_shape, 1);
    if (!mrb_symbol_p(letter)) return false;
    const char* kind = mrb_sym_name(mrb, mrb_symbol(letter));
    auto whole = [&](int64_t low, int64_t high) {
        return mrb_integer_p(v) && mrb_integer(v) >= low && mrb_integer(v) <= high;
    };
    auto number = [&](double low, double high) {
        if (mrb_integer_p(v)) return double(mrb_integer(v)) >= low && double(mrb_integer(v)) <= high;
        return mrb_float_p(v) && mrb_float(v) >= low && mrb_float(v) <= high;
    };
    switch (kind[0]) {
    case 'k': return mrb_integer_p(v);
    case 'c': return whole(0, 255);
    case 'p': return whole(0, 511);
    case 'o': return whole(0, 65535);
    case 'm': return whole(0, 63);
    case 'a': return number(-32768, 32767);
    case 'i': return whole(-2147483648LL, 2147483647LL);
    case 'n': return number(-2147483648.0, 2147483647.0);
    case 's': return mrb_string_p(v);
    case 'b': return mrb_true_p(v) || mrb_false_p(v);
    case 'y': return mrb_symbol_p(v);
    default: return false;
    }
}

// Every parsed entry names a replayable event.
mrb_value check_body(mrb_state* mrb, void* userdata)
{
    mrb_value data = *static_cast<mrb_value*>(userdata);
    mrb_value recording = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    mrb_value allowed = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "REPLAYABLE_EVENTS"));
    mrb_value takes = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "ENTRY_VALUES"));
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
            // The event is sent exactly as many values as it takes, and nothing past them.
            mrb_value shape = mrb_hash_get(mrb, takes, name);
            mrb_value count = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_lit(mrb, "value_count")));
            if (!mrb_array_p(shape) || !mrb_integer_p(count) || mrb_integer(count) != RARRAY_LEN(shape)) __builtin_trap();
            const char* keys[] = {"value_1", "value_2", "value_3"};
            for (size_t k = 0; k < 3; ++k) {
                mrb_value v = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, keys[k])));
                if (static_cast<mrb_int>(k) >= RARRAY_LEN(shape) && !mrb_nil_p(v)) __builtin_trap();
                if (static_cast<mrb_int>(k) < RARRAY_LEN(shape) && !fits_kind(mrb, mrb_ary_ref(mrb, shape, static_cast<mrb_int>(k)), v)) {
                    mrb_value shown = mrb_inspect(mrb, entry);
                    fprintf(stderr, "an entry a recording never writes was read: %.*s\n", static_cast<int>(RSTRING_LEN(shown)),
                            RSTRING_PTR(shown));
                    __builtin_trap();
                }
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
                                           "Unable to parse replay entry "};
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

// The native reader set up as the framework sets it up (QVK::Recording::ReplayFile.new).
ReplayReader& native_reader(mrb_state* mrb)
{
    static ReplayReader reader;
    static bool ready = false;
    if (ready) return reader;
    mrb_value recording = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    mrb_value names = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "REPLAYABLE_EVENTS"));
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    for (mrb_int i = 0; i < RARRAY_LEN(names) && i < 256; ++i) {
        texts.emplace_back(mrb_sym_name(mrb, mrb_symbol(mrb_ary_ref(mrb, names, i))));
    }
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    // The versions the framework reads, as it gives them to its own reader.
    mrb_value version_list = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "VERSIONS"));
    std::vector<std::string> version_texts;
    std::vector<const char*> versions;
    for (mrb_int i = 0; i < RARRAY_LEN(version_list); ++i) {
        mrb_value v = mrb_ary_ref(mrb, version_list, i);
        version_texts.emplace_back(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v)));
    }
    for (const std::string& v : version_texts) versions.push_back(v.c_str());
    replay_reader_init(&reader, pointers.data(), pointers.size(), versions.data(), versions.size());
    ready = true;
    return reader;
}

struct EntryCall {
    mrb_value recording_class;
    mrb_value line;
};

mrb_value parse_entry_body(mrb_state* mrb, void* userdata)
{
    auto* call = static_cast<EntryCall*>(userdata);
    mrb_value argv[3] = {call->line, mrb_str_new_lit(mrb, "fuzz.txt"), mrb_int_value(mrb, 1)};
    return mrb_funcall_argv(mrb, call->recording_class, mrb_intern_lit(mrb, "parse_entry"), 3, argv);
}

bool same_value(mrb_state* mrb, mrb_value v, uint8_t kind, ReplayWord word, std::string_view text)
{
    switch (kind) {
    case REPLAY_VALUE_NIL: return mrb_nil_p(v);
    case REPLAY_VALUE_TRUE: return mrb_true_p(v);
    case REPLAY_VALUE_FALSE: return mrb_false_p(v);
    case REPLAY_VALUE_INTEGER: return mrb_integer_p(v) && mrb_integer(v) == word.integer;
    case REPLAY_VALUE_FLOAT: {
        if (!mrb_float_p(v)) return false;
        const double held = mrb_float(mrb_float_value(mrb, word.number));
        const double framework = mrb_float(v);
        return held == framework && std::signbit(held) == std::signbit(framework);
    }
    case REPLAY_VALUE_STRING:
        return mrb_string_p(v) && std::string_view(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v))) == text;
    case REPLAY_VALUE_SYMBOL: {
        if (!mrb_symbol_p(v)) return false;
        mrb_int length = 0;
        const char* name = mrb_sym_name_len(mrb, mrb_symbol(v), &length);
        return name && std::string_view(name, static_cast<size_t>(length)) == text;
    }
    default: return false;
    }
}

// Each line of the input the native reader reads as an entry, read by the framework too: the same
// entry, or a finding.
void compare_entry_lines(mrb_state* mrb, const std::string& input)
{
    ReplayReader& reader = native_reader(mrb);
    mrb_value recording = mrb_obj_value(mrb_class_get_under(mrb, mrb_module_get(mrb, "QVK"), "Recording"));
    mrb_value names = mrb_const_get(mrb, recording, mrb_intern_lit(mrb, "REPLAYABLE_EVENTS"));
    size_t at = 0;
    for (int lines = 0; at < input.size() && lines < 64; ++lines) {
        size_t end = input.find_first_of("\r\n", at);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        ReplayEntry e;
        std::string_view texts[3];
        const bool native = line.find('\0') == std::string::npos &&
                            replay_read_entry_line(&reader, line.data(), line.size(), &e, texts);
        feature(9, native ? 1 : 0);
        if (!native) continue;
        const int arena = mrb_gc_arena_save(mrb);
        EntryCall call = {recording, mrb_str_new(mrb, line.data(), static_cast<mrb_int>(line.size()))};
        mrb_value entry;
        if (!script_protect(mrb, parse_entry_body, &call, &entry) || !mrb_hash_p(entry)) {
            fprintf(stderr, "the native reader read a line the framework refuses: %s\n", line.c_str());
            __builtin_trap();
        }
        auto field = [&](const char* key) { return mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, key))); };
        const bool same = mrb_symbol_p(field("name")) && mrb_symbol(field("name")) == mrb_symbol(mrb_ary_ref(mrb, names, e.name)) &&
                          same_value(mrb, field("id"), REPLAY_VALUE_INTEGER, ReplayWord{e.id}, {}) &&
                          same_value(mrb, field("value_count"), REPLAY_VALUE_INTEGER, ReplayWord{e.count}, {}) &&
                          same_value(mrb, field("tick"), REPLAY_VALUE_INTEGER, ReplayWord{e.tick}, {}) &&
                          same_value(mrb, field("value_1"), e.kinds[0], e.values[0], texts[0]) &&
                          same_value(mrb, field("value_2"), e.kinds[1], e.values[1], texts[1]) &&
                          same_value(mrb, field("value_3"), e.kinds[2], e.values[2], texts[2]);
        if (!same) {
            mrb_value shown = mrb_inspect(mrb, entry);
            fprintf(stderr, "the native reader and the framework read %s differently; the framework: %.*s\n",
                    line.c_str(), static_cast<int>(RSTRING_LEN(shown)), RSTRING_PTR(shown));
            __builtin_trap();
        }
        mrb_gc_arena_restore(mrb, arena);
    }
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
    compare_entry_lines(mrb, std::string(reinterpret_cast<const char*>(data), size));
    fuzz_vm::settle(mrb);
    return 0;
}
