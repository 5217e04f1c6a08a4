// Heap watch: a full collection when the script heap has outgrown its size after the last one.
// Simulation thread only.
//
// Why it is needed: mruby's incremental collector marks in slices, each a fixed amount of work per
// 1,024 objects allocated. A long-lived Array is black once marked, and Array#<<, #push, #[]=
// (unlike #concat) hand each new value stored into a black Array to the marker through a
// per-element write barrier. A game that clears such an Array every tick and refills it with
// new Hashes one at a time adds more gray objects than the marker's slices take (1,000 Hashes of
// six keys a tick already do), so the mark phase never ends, nothing is swept, and the heap grows
// by every object allocated, for as long as the game runs. The engine's own collections avoid
// this (draw/outputs_natives.cpp); a game's own lists are covered here. A full collection
// finishes the stuck phase and frees everything unreachable; afterwards the incremental collector
// cycles again until the backlog has grown once more.
#include "script_host/heap_watch.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/gc.h>

#include <cstdint>

#include "engine/log.h"

size_t heap_watch_limit(size_t base, uint32_t growth)
{
    if (growth == 0) return SIZE_MAX;
    size_t floor = base < HEAP_WATCH_MIN_BASE ? HEAP_WATCH_MIN_BASE : base;
    if (floor > SIZE_MAX / growth) return SIZE_MAX;
    return floor * growth;
}

bool heap_watch_note(HeapWatch* w, size_t live, uint32_t growth)
{
    // The smallest count, not the first: after the collector's own cycles (or GC.start in the game)
    // the heap is smaller than it was after the last full collection, and the limit follows it.
    if (live < w->base) w->base = live;
    return live > heap_watch_limit(w->base, growth);
}

void heap_watch_collected(HeapWatch* w, size_t live, uint64_t ns)
{
    w->base = live;
    w->collections += 1;
    w->total_ns += ns;
    if (ns > w->longest_ns) w->longest_ns = ns;
}

bool heap_watch_step(mrb_state* mrb, HeapWatch* w, uint32_t growth)
{
    if (w->vm != mrb) {
        *w = HeapWatch{};
        w->vm = mrb;
        w->base = mrb->gc.live;
    }
    const size_t before = mrb->gc.live;
    if (!heap_watch_note(w, before, growth)) return false;
    // GC.disable in the game (or a walk over the heap) holds collections off; so does the watch.
    if (mrb->gc.disabled || mrb->gc.iterating) return false;
    const size_t shown_base = w->base < HEAP_WATCH_MIN_BASE ? HEAP_WATCH_MIN_BASE : w->base;
    const Uint64 start = SDL_GetPerformanceCounter();
    mrb_full_gc(mrb);
    const Uint64 ticks = SDL_GetPerformanceCounter() - start;
    const uint64_t ns = static_cast<uint64_t>(static_cast<double>(ticks) * 1e9 /
                                              static_cast<double>(SDL_GetPerformanceFrequency()));
    heap_watch_collected(w, mrb->gc.live, ns);
    const double ms = static_cast<double>(ns) / 1e6;
    if (w->collections == 1) {
        log_info("Engine",
                 "The script heap grew to %zu objects, past %u times its size after the last full "
                 "collection (%zu), so the engine collected it in full: %zu objects left, %.1f ms. A "
                 "long-lived Array that is cleared and refilled one element at a time (<<, push) every "
                 "tick keeps the collector from freeing memory on its own; a new Array each tick, or "
                 "Array#concat of one, does not. Later full collections are logged at the spam level "
                 "(see simulation.full_gc_growth).",
                 before, static_cast<unsigned>(growth), shown_base, mrb->gc.live, ms);
    } else {
        log_spam("Engine", "Full collection of the script heap: %zu objects, %zu left, %.1f ms", before,
                 mrb->gc.live, ms);
    }
    return true;
}
