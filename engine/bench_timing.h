// Benchmark timings: with VELMOR_BENCH_TIMINGS=PATH in the environment the simulation step and the
// render frame stamp their phases into memory, and the process writes them to PATH as CSV at exit.
// Benchmark use only. Off (the usual case) every hook is one branch on a flag read once at load.
// Marks of the simulation row come from the simulation thread only, marks of the frame row from
// the main thread only; the file is written by an exit handler after both threads are done.
//
// CSV rows after one header line (times in ns on the monotonic clock; a phase lasts from its mark
// to the next one):
//   sim,START,PRE,TICK,GC,ENCODE,HANDOFF,POST     one simulation step that reached the tick
//   frame,START,POLL,RUN,PRESENT,GLOBAL_TICK,CPU,  one render frame that drew (not the idle 1 ms wait);
//                                                  CPU: the process's CPU time (all threads, user +
//                                                  system) at the frame's start
//   startup,NAME,AT                                a start-up stage ended at AT (before the simulation
//                                                  thread starts: the main thread, or the VM's boot
//                                                  thread while the main thread marks nothing)
//   drained,AT                                     every frame presented was drawn at AT (after the last)
#pragma once

#include <cstddef>
#include <cstdint>

enum BenchSimMark {
    BENCH_SIM_BEGIN,        // step starts: fps, controller keys, events, sticks, layout
    BENCH_SIM_TICK,         // the runtime's tick (before-tick work, game tick, after-tick work)
    BENCH_SIM_GC,           // incremental GC step and the audio sync
    BENCH_SIM_ENCODE,       // outputs encoded into the command buffer
    BENCH_SIM_HANDOFF,      // buffer stamped and pushed to the render thread
    BENCH_SIM_POST,         // HTTP pump, quit check, logs, tick counters
    BENCH_SIM_END,          // step done
    BENCH_SIM_MARK_COUNT
};

enum BenchFrameMark {
    BENCH_FRAME_BEGIN,      // frame starts: platform events polled
    BENCH_FRAME_RUN,        // queued command buffers executed
    BENCH_FRAME_PRESENT,    // frame presented (the batched GL work happens here)
    BENCH_FRAME_END,        // frame done
    BENCH_FRAME_MARK_COUNT
};

extern bool g_bench_timing_on;                                 // VELMOR_BENCH_TIMINGS was set at load

void bench_sim_mark_at(BenchSimMark mark);                      // stamps a mark of the current step
void bench_sim_commit();                                        // keeps the current step as one row
void bench_frame_mark_at(BenchFrameMark mark);                  // stamps a mark of the current frame
void bench_frame_commit(int32_t global_tick);                   // keeps the current frame as one row
bool bench_timing_write(const char* path);                      // writes every row kept; false on I/O failure
void bench_startup_mark_at(const char* stage);                  // a start-up stage ended now (static name)
void bench_drained_mark();                                      // every presented frame is drawn now (main thread)
void bench_timing_enable_in_memory();                           // a benchmark program's own switch: rows kept, no file
size_t bench_sim_row_count();                                   // simulation rows kept so far
int64_t bench_sim_phase_ns(size_t row, BenchSimMark phase);     // how long a phase of that row lasted (0 past the end)

inline void bench_sim_mark(BenchSimMark mark) { if (g_bench_timing_on) bench_sim_mark_at(mark); }
inline void bench_sim_done() { if (g_bench_timing_on) bench_sim_commit(); }
inline void bench_frame_mark(BenchFrameMark mark) { if (g_bench_timing_on) bench_frame_mark_at(mark); }
inline void bench_frame_done(int32_t global_tick) { if (g_bench_timing_on) bench_frame_commit(global_tick); }
inline void bench_startup_mark(const char* stage) { if (g_bench_timing_on) bench_startup_mark_at(stage); }
