// The engine started headless on a small game directory of its own, for fuzz targets that drive
// framework Ruby in the engine's VM: the start-up a game gets (the framework, the natives, the
// runtime object $qvk), so the Ruby under test calls the engine's own natives (file reading, Hash
// accessors, String and Array fast paths), which are instrumented like the rest of the engine. Made
// once per fuzzing process, on the main thread, from LLVMFuzzerInitialize.
#pragma once

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "program/startup.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"
#include "ruby_coverage.h"

namespace fuzz_vm {

inline std::filesystem::path& game_dir()
{
    static std::filesystem::path dir;
    return dir;
}

inline void remove_game_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(game_dir(), ignored);
}

// Starts the engine (argv0: the fuzzer's own path, whose directory becomes the base directory) and
// answers its VM with FuzzProbe defined; aborts when the engine does not start.
inline mrb_state* start(const char* argv0)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-fuzz-game-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    game_dir() = tmpl;
    std::atexit(remove_game_dir);
    std::filesystem::create_directories(game_dir() / "metadata");
    std::filesystem::create_directories(game_dir() / "app");
    std::ofstream(game_dir() / "metadata" / "game_metadata.txt")
        << "devid=fuzz\ndevtitle=Fuzz\ngameid=fuzz\ngametitle=Fuzz\nversion=1.0\n";
    std::ofstream(game_dir() / "app" / "main.rb") << "def tick args\nend\n";
    const char* font = std::getenv("VELMOR_TEST_FONT");
    std::filesystem::copy_file(font && *font ? font : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               game_dir() / "font.ttf");
    std::string game = game_dir().string();
    std::string exe = argv0;
    char* argv[] = {exe.data(), game.data(), nullptr};
    engine_startup(2, argv);
    mrb_state* mrb = g_script_host.vm;
    if (!mrb) std::abort();
    ruby_coverage::install(mrb);
    return mrb;
}

// Writes bytes as a file below a directory (the game directory, the base directory ...).
inline void put(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

// The seed inputs of a target (tests/fuzz/corpus/NAME/, in name order) and the empty input.
inline std::vector<std::string> seeds(const char* name)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ruby_coverage::source_root() + "tests/fuzz/corpus/" + name, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out = {""};
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    if (out.size() < 2) {
        std::fprintf(stderr, "fuzz: no seed inputs in tests/fuzz/corpus/%s/\n", name);
        std::abort();
    }
    return out;
}

// Log entries wait for a simulation step that never comes here: drop them after every input.
inline void drain_log()
{
    log_free_entries(log_take_pending());
}

// After every input: the log's entries dropped, and everything the input made freed by a full
// collection, so an input allocates no more than it frees unless something really leaks (libFuzzer
// then scans the whole process for leaks, which in a process this size takes tens of ms).
inline void settle(mrb_state* mrb)
{
    drain_log();
    mrb_full_gc(mrb);
}

// Calls the top-level method with one String; traps on any exception but running out of memory
// (the only way a reader may fail), and answers the result.
inline mrb_value call(mrb_state* mrb, const char* method, const uint8_t* data, size_t size)
{
    mrb_value text = mrb_str_new(mrb, reinterpret_cast<const char*>(data), static_cast<mrb_int>(size));
    mrb_value out = mrb_funcall(mrb, mrb_top_self(mrb), method, 1, text);
    if (mrb->exc) {
        if (mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), mrb_class_get(mrb, "NoMemoryError"))) {
            mrb->exc = nullptr;
            return mrb_nil_value();
        }
        mrb_print_error(mrb);
        __builtin_trap();
    }
    return out;
}

// Runs Ruby source at top level; aborts when it raises.
inline void eval(mrb_state* mrb, const char* source, const char* name)
{
    mrb_value ignored;
    if (!script_eval(mrb, source, name, &ignored)) {
        std::fprintf(stderr, "fuzz: %s raised; see the log above\n", name);
        std::abort();
    }
}

// Calls a driver method that answers [ok, ...]: traps when ok is false (a reader broke a promise the
// driver checks), and answers the driver's answer (nil when memory ran out).
inline mrb_value call_checked(mrb_state* mrb, const char* method, const uint8_t* data, size_t size)
{
    mrb_value out = call(mrb, method, data, size);
    if (!mrb_nil_p(out) && !mrb_test(mrb_ary_ref(mrb, out, 0))) {
        mrb_value text = mrb_inspect(mrb, out);
        std::fprintf(stderr, "%s: a reader broke its promise: %s\n", method, RSTRING_PTR(text));
        __builtin_trap();
    }
    return out;
}

// What a target answers its seed inputs, one line each: answer(bytes) gives the text for one input.
template <typename Answer>
std::string seed_answers(const char* target, Answer answer)
{
    std::string all;
    for (const std::string& seed : seeds(target)) {
        all += answer(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        all += "\n";
    }
    drain_log();
    return all;
}

// The inspected value, as text.
inline std::string inspected(mrb_state* mrb, mrb_value value)
{
    mrb_value text = mrb_inspect(mrb, value);
    return std::string(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
}

// Compiles the framework files again with a probe per branch (libFuzzer counts them as edges), after
// checking that the probed files answer the seed inputs as the compiled ones do; aborts otherwise.
template <typename Answers>
void instrument(mrb_state* mrb, const char* target, std::initializer_list<const char*> files, Answers answers)
{
    const std::string compiled = answers();
    for (const char* file : files) {
        if (!ruby_coverage::load(mrb, file)) std::abort();
    }
    if (answers() != compiled) {
        std::fprintf(stderr, "%s: the framework files with probes answer the seed inputs differently\n", target);
        std::abort();
    }
}

}  // namespace fuzz_vm
