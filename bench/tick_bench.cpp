// Tick benchmark: what the framework itself costs per simulation step when the game's tick does
// nothing. The engine starts headless on a temporary game whose tick is empty, the simulation steps
// run back to back on a clock that moves 16 ms per step (every step runs a tick), and the phases of
// each step are stamped as the sprite benchmark stamps them (engine/bench_timing.h). Prints the
// median and p95 of each phase over the measured steps.
//   velmor_tick_bench [MEASURED_STEPS] [WARMUP_STEPS]
// Instruction counts, which do not move with machine load: bench/tick/profile.py runs this under
// callgrind, counting only inside measured_steps().
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_game.h"
#include "engine/bench_timing.h"
#include "engine/msgbuf.h"
#include "program/main_loop.h"
#include "program/startup.h"
#include "render/render_context.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"

namespace fs = std::filesystem;

static void drain_buffers()
{
    while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) msgbuf_release(b);
}

// The steps that count; callgrind's --toggle-collect names this function.
__attribute__((noinline)) void measured_steps(int steps)
{
    for (int i = 0; i < steps; ++i) {
        simulation_step();
        drain_buffers();
    }
}

static double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int main(int argc, char** argv)
{
    int steps = argc > 1 ? std::atoi(argv[1]) : 600;
    int warmup = argc > 2 ? std::atoi(argv[2]) : 60;
    if (steps <= 0) steps = 600;
    if (warmup < 0) warmup = 60;
    fs::path game = bench_make_game("velmor-tick", "def tick args\nend\n");
    if (game.empty()) return 2;
    if (!bench_start_engine("velmor_tick_bench", game)) return 1;

    // Load, boot and the first ticks, then the steps that count.
    for (int i = 0; i < warmup; ++i) {
        simulation_step();
        drain_buffers();
    }
    bench_timing_enable_in_memory();
    size_t first = bench_sim_row_count();
    measured_steps(steps);
    size_t last = bench_sim_row_count();

    static const struct {
        const char* name;
        BenchSimMark phase;
    } kPhases[] = {
        {"pre (events, controllers)", BENCH_SIM_BEGIN},
        {"tick (runtime + empty game)", BENCH_SIM_TICK},
        {"gc + audio sync", BENCH_SIM_GC},
        {"encode", BENCH_SIM_ENCODE},
        {"hand-off", BENCH_SIM_HANDOFF},
        {"post (logs, counters)", BENCH_SIM_POST},
    };
    std::printf("Empty tick: %zu steps after %d warm-up steps, ms per step\n", last - first, warmup);
    std::printf("%-30s %8s %8s\n", "phase", "median", "p95");
    std::vector<double> whole(last - first, 0.0);
    for (const auto& p : kPhases) {
        std::vector<double> v;
        for (size_t r = first; r < last; ++r) {
            double ms = static_cast<double>(bench_sim_phase_ns(r, p.phase)) / 1e6;
            v.push_back(ms);
            whole[r - first] += ms;
        }
        std::printf("%-30s %8.3f %8.3f\n", p.name, percentile(v, 0.5), percentile(v, 0.95));
    }
    std::printf("%-30s %8.3f %8.3f\n", "whole step", percentile(whole, 0.5), percentile(whole, 0.95));
    std::fflush(stdout);
    engine_shutdown();
    fs::remove_all(game);
    return 0;
}
