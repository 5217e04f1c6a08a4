// Simulation thread: runs the 60 Hz simulation step that feeds events to the scripts, runs the
// tick, encodes the outputs and hands each command buffer to the render thread; it waits before a
// step while the render thread has simulation.max_frames_ahead buffers left to take.
#pragma once

struct HeapWatch;
struct mrb_state;
struct RenderContext;
struct ScriptHost;

int simulation_thread_main(void* render_context);     // thread body; returns 0
bool simulation_step();                                // one step; false when the engine is to stop
void simulation_attach(RenderContext* ctx);            // the render context the steps read (the thread does this)
bool simulation_register_cvars();                      // simulation.uncapped (benchmarks), simulation.full_gc_growth,
                                                       // simulation.max_frames_ahead; false when refused
bool simulation_uncapped();                            // simulation.uncapped is set
void simulation_encode_outputs(ScriptHost* host, RenderContext* ctx);  // the runtime's passes into current_command_buffer
void runtime_notify_window_size(RenderContext* ctx);   // runtime.windowevent_size_changed with the 12 layout values
bool simulation_thread_is_current();                   // true on the running simulation thread only
const HeapWatch* simulation_heap_watch();              // the steps' heap watch: its full collections so far
void simulation_register_natives(mrb_state* mrb);     // QVKRuntime#__hand_off_frame__ (a sped-up step's earlier ticks' screenshots)
void simulation_publish_logs_now();                    // shows the log entries to the console before the step ends (long work inside a tick)
