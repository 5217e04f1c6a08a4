// Heap watch benchmark: what the full collections of the simulation step's heap watch cost per tick.
// The engine starts headless on a game that makes N new sprite Hashes every tick, kept one of two
// ways, and the simulation steps run back to back on a clock that moves 16 ms per step (every step
// runs a tick):
//   own_list  the game's own long-lived Array, cleared and refilled one Hash at a time (the pattern
//             that stalls mruby's incremental collector; the watch bounds it)
//   outputs   the Hashes pushed one at a time into args.outputs.sprites (never stalls: no collections)
//   target    the Hashes pushed one at a time into a render target drawn on the screen (the target is
//             new every tick, its collections are not: never stalls either)
// Prints the full collections, their time per collection and per tick, the whole step's median, p95
// and worst time, and the most live objects seen after a step.
//   velmor_gc_bench [own_list|outputs|target] [HASHES_PER_TICK] [MEASURED_STEPS] [GROWTH]
// GROWTH is simulation.full_gc_growth for the run (default: the engine's; 0 turns the watch off).
#include <SDL.h>
#include <mruby.h>
#include <mruby/gc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_game.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/msgbuf.h"
#include "program/main_loop.h"
#include "program/startup.h"
#include "render/render_context.h"
#include "script_host/heap_watch.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"

namespace fs = std::filesystem;

static void drain_buffers()
{
    while (MessageBuffer* b = msgqueue_pop(g_render_context->command_queue)) msgbuf_release(b);
}

static double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

static std::string game_source(const char* kind, int hashes)
{
    const bool own_list = std::strcmp(kind, "own_list") == 0;
    const bool target = std::strcmp(kind, "target") == 0;
    const char* keep = own_list ? "$list" : target ? "rt.sprites" : "args.outputs.sprites";
    char text[1024];
    std::snprintf(text, sizeof text,
                  "def tick args\n"
                  "  t = Kernel.tick_count\n"
                  "%s"
                  "  %d.times do |i|\n"
                  "    %s << { x: (i * 37 + t) %% 1280, y: (i * 11) %% 720, w: 16, h: 16, path: 'sprites/s.png', "
                  "angle: (t + i) %% 360 }\n"
                  "  end\n"
                  "%s"
                  "end\n",
                  own_list ? "  $list ||= []\n  $list.clear\n" : target ? "  rt = args.outputs[:rt]\n" : "", hashes, keep,
                  own_list ? "  args.outputs.sprites << $list\n"
                  : target ? "  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :rt }\n" : "");
    return text;
}

int main(int argc, char** argv)
{
    const char* kind = argc > 1 ? argv[1] : "own_list";
    int hashes = argc > 2 ? std::atoi(argv[2]) : 1000;
    int steps = argc > 3 ? std::atoi(argv[3]) : 1800;
    const char* growth = argc > 4 ? argv[4] : nullptr;
    if (hashes <= 0) hashes = 1000;
    if (steps <= 0) steps = 1800;
    const int warmup = 60;

    fs::path game = bench_make_game("velmor-gc", game_source(kind, hashes).c_str());
    if (game.empty()) return 2;
    if (!bench_start_engine("velmor_gc_bench", game)) return 1;
    if (growth) cvar_set("simulation.full_gc_growth", growth);
    const int32_t growth_used = cvar_get_int("simulation.full_gc_growth", -1);

    for (int i = 0; i < warmup; ++i) {
        simulation_step();
        drain_buffers();
    }
    const HeapWatch* watch = simulation_heap_watch();
    const uint64_t collections_before = watch->collections, ns_before = watch->total_ns;
    bench_timing_enable_in_memory();
    const size_t first = bench_sim_row_count();
    size_t most_live = 0;
    std::vector<char> collected(static_cast<size_t>(steps), 0);
    for (int i = 0; i < steps; ++i) {
        const uint64_t c = watch->collections;
        simulation_step();
        drain_buffers();
        collected[static_cast<size_t>(i)] = watch->collections != c;
        most_live = std::max(most_live, g_script_host.vm->gc.live);
    }
    const size_t last = bench_sim_row_count();

    std::vector<double> whole, with_collection, without_collection;
    for (size_t r = first; r < last; ++r) {
        double ms = 0.0;
        for (int p = BENCH_SIM_BEGIN; p < BENCH_SIM_END; ++p)
            ms += static_cast<double>(bench_sim_phase_ns(r, static_cast<BenchSimMark>(p))) / 1e6;
        whole.push_back(ms);
        const size_t step = r - first;
        (step < collected.size() && collected[step] ? with_collection : without_collection).push_back(ms);
    }
    const uint64_t n = watch->collections - collections_before;
    const double total_ms = static_cast<double>(watch->total_ns - ns_before) / 1e6;
    std::printf("%s: %d new Hashes a tick, %zu steps after %d warm-up steps, simulation.full_gc_growth %d\n", kind,
                hashes, last - first, warmup, growth_used);
    std::printf("  full collections          %8llu (one every %.0f ticks)\n", static_cast<unsigned long long>(n),
                n ? static_cast<double>(last - first) / static_cast<double>(n) : 0.0);
    std::printf("  ms per full collection    %8.2f mean, %.2f longest (all runs of this watch)\n",
                n ? total_ms / static_cast<double>(n) : 0.0, static_cast<double>(watch->longest_ns) / 1e6);
    std::printf("  full collections per tick %8.3f ms\n", last > first ? total_ms / static_cast<double>(last - first) : 0.0);
    std::printf("  whole step                %8.3f ms median, %.3f p95, %.3f worst\n", percentile(whole, 0.5),
                percentile(whole, 0.95), percentile(whole, 1.0));
    if (!with_collection.empty())
        std::printf("  steps without / with one  %8.3f ms / %.3f ms (medians)\n", percentile(without_collection, 0.5),
                    percentile(with_collection, 0.5));
    std::printf("  live objects after a step %8zu at most\n", most_live);
    std::fflush(stdout);
    engine_shutdown();
    fs::remove_all(game);
    return 0;
}
