// Audio sync benchmark: µs per pass of the audio hash sync inside the real engine (headless start-up,
// real OpenAL device or its loopback stand-in). Entries play a 10 s WAV file written here, so none
// ends while it is measured; the file is decoded once and shared, as in a game.
//   velmor_audio_sync_bench [ROUNDS]
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_sync.h"
#include "bench/bench_game.h"
#include "program/main_loop.h"
#include "program/startup.h"
#include "script_host/mruby_compat.h"
#include "script_host/script_host.h"

namespace fs = std::filesystem;

static void put16(std::ofstream& out, uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); }
static void put32(std::ofstream& out, uint32_t v) { put16(out, uint16_t(v & 0xffff)), put16(out, uint16_t(v >> 16)); }

// 10 s of 16-bit mono silence at 22050 Hz.
static void write_wav(const fs::path& path)
{
    const uint32_t rate = 22050, bytes = rate * 2 * 10;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4), put32(out, 36 + bytes), out.write("WAVEfmt ", 8), put32(out, 16);
    put16(out, 1), put16(out, 1), put32(out, rate), put32(out, rate * 2), put16(out, 2), put16(out, 16);
    out.write("data", 4), put32(out, bytes);
    std::string zeros(bytes, '\0');
    out.write(zeros.data(), zeros.size());
}

static double now_us()
{
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1e6 / static_cast<double>(SDL_GetPerformanceFrequency());
}

static void eval(const char* code)
{
    mrb_value ignored;
    if (!script_eval(g_script_host.vm, code, "(bench)", &ignored)) std::fprintf(stderr, "bench script failed: %s\n", code);
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median µs of one pass over `entries` running sounds.
static double time_running(int entries, int rounds)
{
    char setup[160];
    std::snprintf(setup, sizeof setup,
                  "a = $qvk.args.audio; a.clear; $qvk.update_simulation_audio_state; "
                  "%d.times { |i| a[i] = { input: 'sounds/long.wav', gain: 0.0 } }",
                  entries);
    eval(setup);
    mrb_state* mrb = g_script_host.vm;
    audio_sync(mrb, g_script_host.runtime);  // starts them
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        int arena = mrb_gc_arena_save(mrb);
        double t0 = now_us();
        audio_sync(mrb, g_script_host.runtime);
        times.push_back(now_us() - t0);
        mrb_gc_arena_restore(mrb, arena);
    }
    return median(times);
}

// Median µs of a tick that adds `entries` new sounds: the one pass that starts them, and the
// after-tick quiet start (silent start, back to 0 with their gain) that a game tick gets.
static void time_added(int entries, int rounds, double* one_pass, double* quiet_start)
{
    mrb_state* mrb = g_script_host.vm;
    char add[160];
    std::snprintf(add, sizeof add, "%d.times { |i| $qvk.args.audio[i] = { input: 'sounds/long.wav', gain: 0.0 } }",
                  entries);
    std::vector<double> passes, ticks;
    for (int r = 0; r < rounds; ++r) {
        eval("$qvk.args.audio.clear; $qvk.update_simulation_audio_state");
        eval(add);
        int arena = mrb_gc_arena_save(mrb);
        double t0 = now_us();
        audio_sync(mrb, g_script_host.runtime);
        passes.push_back(now_us() - t0);
        mrb_gc_arena_restore(mrb, arena);

        eval("$qvk.args.audio.clear; $qvk.update_simulation_audio_state; $qvk.args.tick_before");
        eval(add);
        t0 = now_us();
        eval("$qvk.args.__audio_quiet_start__");
        ticks.push_back(now_us() - t0);
    }
    *one_pass = median(passes);
    *quiet_start = median(ticks);
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) rounds = 200;
    fs::path game = bench_make_game("velmor-audio-bench", "def tick args\nend\n");
    if (game.empty()) return 2;
    fs::create_directories(game / "sounds");
    write_wav(game / "sounds" / "long.wav");
    char exe[] = "velmor_audio_sync_bench", set[] = "--set", name[] = "log.stdout", value[] = "false";
    std::string game_arg = game.string();
    char* startup_argv[] = {exe, game_arg.data(), set, name, value, nullptr};
    engine_startup(5, startup_argv);

    std::printf("%-46s %10s\n", "audio_sync", "µs");
    for (int n : {0, 50, 200}) {
        char label[64];
        std::snprintf(label, sizeof label, "one pass, %d running entries", n);
        std::printf("%-46s %10.1f\n", label, time_running(n, rounds));
    }
    double one_pass = 0, quiet = 0;
    time_added(50, rounds / 4 > 10 ? rounds / 4 : 10, &one_pass, &quiet);
    std::printf("%-46s %10.1f\n", "one pass starting 50 added entries", one_pass);
    std::printf("%-46s %10.1f\n", "tick adding 50 (quiet start, 2 passes)", quiet);
    std::fflush(stdout);
    eval("$qvk.args.audio.clear; $qvk.update_simulation_audio_state");
    engine_shutdown();
    fs::remove_all(game);
    return 0;
}
