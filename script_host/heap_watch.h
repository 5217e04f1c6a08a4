// Heap watch: after each simulation step, a full collection of the script heap when its live-object
// count has outgrown, by a bounded factor, the smallest count seen since the last full collection.
// It keeps memory bounded where mruby's incremental collector stops freeing (see heap_watch.cpp).
// Simulation thread only. The factor is the cvar simulation.full_gc_growth (read by the caller).
#pragma once

#include <cstddef>
#include <cstdint>

struct mrb_state;

// The base never counts as fewer live objects than this: the framework alone holds about 10,000,
// and a game that small, allocating a few thousand objects a tick, reaches about 100,000 between
// the collector's own cycles.
constexpr size_t HEAP_WATCH_MIN_BASE = 50000;

struct HeapWatch {
    const mrb_state* vm;        // the VM the counts belong to (a reboot starts over)
    size_t base;                // smallest live count since the last full collection
    uint64_t collections;       // full collections run by the watch
    uint64_t total_ns;          // their time together
    uint64_t longest_ns;        // the longest of them
};

size_t heap_watch_limit(size_t base, uint32_t growth);               // live count above which a collection runs; SIZE_MAX when growth is 0
bool heap_watch_note(HeapWatch* w, size_t live, uint32_t growth);    // notes a step's count (lowers the base); true when a collection is due
void heap_watch_collected(HeapWatch* w, size_t live, uint64_t ns);   // a collection ran, leaving live objects; counts it
bool heap_watch_step(mrb_state* mrb, HeapWatch* w, uint32_t growth); // reads the count, collects when due; true when it collected
