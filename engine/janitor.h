// Janitor: the engine's small pool of background worker threads ("janitor1".."janitorN", the last
// one at low priority, which writes the log), a shared queue any worker serves, and a main-thread
// queue the main loop runs between render steps. Jobs are a function and one pointer.
// Submission from any thread; janitor_init, janitor_pump and janitor_shutdown on the main thread.
#pragma once

#include <SDL2/SDL.h>

typedef void (*JanitorFn)(void* data);

enum JanitorTarget {
    JANITOR_TARGET_MAIN = -3,         // the main-thread queue (run by janitor_pump)
    JANITOR_TARGET_LAST_WORKER = -1,  // the last (low-priority) worker; the shared queue when there are none
    JANITOR_TARGET_SHARED = 0,        // any worker; 1..N name one worker; other values mean shared
};

constexpr int JANITOR_MAX_WORKERS = 4;

struct JanitorJob {
    JanitorFn fn;      // job function
    void* data;        // its argument
    JanitorJob* next;  // following job of the queue
};

struct JanitorQueue {
    int quit;                     // once set, submissions are refused; a worker ends after its current job
    SDL_Thread* thread;           // worker queues only
    SDL_ThreadPriority priority;  // normal, low for the last worker
    JanitorJob* head;             // changed only under mutex
    JanitorJob* tail;             // changed only under mutex
    SDL_mutex* mutex;
    SDL_sem* semaphore;           // worker wake-up, initial count 0 (worker queues only)
};

int janitor_init();                                                     // 1 on success (even with fewer workers); 0 when the main queue's mutex fails
int janitor_init_sized(int workers);                                    // janitor_init with a given worker count (clamped to 0..4)
int janitor_submit(JanitorFn fn, void* data, int target, int push_front);  // 1 queued, 0 refused (quit or no memory)
void janitor_pump();                                                    // main thread: runs the main queue, and the shared one when N is 0
int janitor_thread_count();                                             // N, the number of running workers
void janitor_shutdown();                                                // main thread: ends the workers after their own queued jobs
int janitor_planned_workers(int cpu_count);                             // worker count for a logical CPU count: 1 up to 4, at most 4
int janitor_worker_main(void* queue);                                   // worker thread function; queue is its JanitorQueue
void janitor_quit_job(void* queue);                                     // job that sets the given JanitorQueue's quit flag
JanitorJob* janitor_dequeue(JanitorQueue* queue, JanitorQueue** from);  // own job first, then a shared one; NULL when none
