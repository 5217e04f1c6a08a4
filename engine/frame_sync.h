// FrameSync: the atomic integers through which the main (render) thread and the simulation thread
// coordinate. Each field is read and written whole with atomic loads and stores; no lock is shared.
#pragma once

#include <atomic>
#include <cstdint>

struct FrameSync {
    std::atomic<int32_t> quit{0};             // simulation ended; the main loop stops
    std::atomic<int32_t> yield_once{1};       // sleep 1 ms once before the next step
    std::atomic<int32_t> global_tick{-1};     // newest simulation global tick
    std::atomic<int32_t> in_background{0};    // while 1 the simulation step does nothing
    std::atomic<int32_t> clock_rebase{0};     // restart the 60 Hz schedule from now
    std::atomic<int32_t> a11y_activation{0};  // global tick of a pending accessibility activation
};

extern FrameSync g_frame_sync;
