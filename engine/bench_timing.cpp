// Benchmark timings: phase stamps of simulation steps and render frames kept in memory and written
// as CSV at process exit to the file VELMOR_BENCH_TIMINGS names. Benchmark use only.
// Threads: the simulation thread owns the step row, the main thread the frame row; the exit
// handler reads both after the simulation thread was joined.
#include "engine/bench_timing.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Rows beyond this are dropped: a benchmark run is minutes, not hours, and a row never allocates.
constexpr size_t kMaxRows = size_t{1} << 18;

struct SimRow {
    int64_t at[BENCH_SIM_MARK_COUNT];
};

struct FrameRow {
    int64_t at[BENCH_FRAME_MARK_COUNT];
    int32_t global_tick;
    int64_t cpu_ns;  // process CPU time (every thread, user + system) at the frame's start
};

struct StartupMark {
    const char* stage;
    int64_t at;
};

struct BenchTimingState {
    std::string path;
    std::vector<StartupMark> startup;
    int64_t drained = 0;
    SimRow sim_current{};
    FrameRow frame_current{};
    std::vector<SimRow> sims;
    std::vector<FrameRow> frames;
};

// Heap-held and never freed, so the exit handler never meets a destroyed object.
BenchTimingState* g_bench = nullptr;

int64_t clock_ns(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now_ns() { return clock_ns(CLOCK_MONOTONIC); }

void write_at_exit()
{
    if (g_bench && !bench_timing_write(g_bench->path.c_str())) {
        std::fprintf(stderr, "bench timings: could not write %s\n", g_bench->path.c_str());
    }
}

void make_state(const char* path)
{
    g_bench = new BenchTimingState;
    g_bench->path = path ? path : "";
    g_bench->sims.reserve(kMaxRows);
    g_bench->frames.reserve(kMaxRows);
}

bool bench_timing_start()
{
    const char* path = std::getenv("VELMOR_BENCH_TIMINGS");
    if (!path || !*path) return false;
    make_state(path);
    std::atexit(write_at_exit);
    return true;
}

}  // namespace

bool g_bench_timing_on = bench_timing_start();

void bench_sim_mark_at(BenchSimMark mark)
{
    g_bench->sim_current.at[mark] = now_ns();
}

void bench_sim_commit()
{
    g_bench->sim_current.at[BENCH_SIM_END] = now_ns();
    if (g_bench->sims.size() < kMaxRows) g_bench->sims.push_back(g_bench->sim_current);
}

void bench_frame_mark_at(BenchFrameMark mark)
{
    g_bench->frame_current.at[mark] = now_ns();
    if (mark == BENCH_FRAME_BEGIN) g_bench->frame_current.cpu_ns = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
}

void bench_frame_commit(int32_t global_tick)
{
    g_bench->frame_current.at[BENCH_FRAME_END] = now_ns();
    g_bench->frame_current.global_tick = global_tick;
    if (g_bench->frames.size() < kMaxRows) g_bench->frames.push_back(g_bench->frame_current);
}

void bench_startup_mark_at(const char* stage)
{
    g_bench->startup.push_back(StartupMark{stage, now_ns()});
}

void bench_drained_mark()
{
    if (g_bench) g_bench->drained = now_ns();
}

void bench_timing_enable_in_memory()
{
    if (!g_bench) make_state(nullptr);
    g_bench_timing_on = true;
}

size_t bench_sim_row_count()
{
    return g_bench ? g_bench->sims.size() : 0;
}

int64_t bench_sim_phase_ns(size_t row, BenchSimMark phase)
{
    if (!g_bench || row >= g_bench->sims.size() || phase >= BENCH_SIM_END) return 0;
    const SimRow& r = g_bench->sims[row];
    return r.at[phase + 1] - r.at[phase];
}

bool bench_timing_write(const char* path)
{
    if (!g_bench || !path) return false;
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f, "kind,start_ns,phase1_ns,phase2_ns,phase3_ns,phase4_ns,phase5_ns,phase6_ns\n");
    for (const SimRow& r : g_bench->sims) {
        std::fprintf(f, "sim,%lld", static_cast<long long>(r.at[BENCH_SIM_BEGIN]));
        for (int m = BENCH_SIM_BEGIN; m < BENCH_SIM_END; ++m) {
            std::fprintf(f, ",%lld", static_cast<long long>(r.at[m + 1] - r.at[m]));
        }
        std::fprintf(f, "\n");
    }
    for (const FrameRow& r : g_bench->frames) {
        std::fprintf(f, "frame,%lld", static_cast<long long>(r.at[BENCH_FRAME_BEGIN]));
        for (int m = BENCH_FRAME_BEGIN; m < BENCH_FRAME_END; ++m) {
            std::fprintf(f, ",%lld", static_cast<long long>(r.at[m + 1] - r.at[m]));
        }
        std::fprintf(f, ",%d,%lld,\n", r.global_tick, static_cast<long long>(r.cpu_ns));
    }
    for (const StartupMark& m : g_bench->startup) {
        std::fprintf(f, "startup,%s,%lld\n", m.stage, static_cast<long long>(m.at));
    }
    if (g_bench->drained) std::fprintf(f, "drained,%lld\n", static_cast<long long>(g_bench->drained));
    return std::fclose(f) == 0;
}
