// Janitor worker pool: background workers with their own queues, a shared queue every worker
// serves, and a main-thread queue the main loop runs. Jobs of one queue run in queue order.
// Submission from any thread; init, pump and shutdown on the main thread; workers on their own.
#include "engine/janitor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

struct JanitorState {
    SDL_threadID main_thread;
    JanitorQueue main_queue;
    JanitorQueue queues[JANITOR_MAX_WORKERS + 1];  // 0 shared, 1..4 workers
    std::atomic<int> count;
};

static JanitorState g_janitor;

static void queue_clear(JanitorQueue* q)
{
    *q = JanitorQueue{};
    q->priority = SDL_THREAD_PRIORITY_NORMAL;
}

static JanitorQueue* queue_for_target(int target)
{
    int n = g_janitor.count.load();
    if (target == JANITOR_TARGET_MAIN) return &g_janitor.main_queue;
    if (target == JANITOR_TARGET_LAST_WORKER) return &g_janitor.queues[n];
    if (target >= 1 && target <= n) return &g_janitor.queues[target];
    return &g_janitor.queues[0];
}

// Takes the whole list under the lock and runs it outside, so a job may submit more jobs.
static void run_queue_now(JanitorQueue* q)
{
    if (!q->mutex) return;
    SDL_LockMutex(q->mutex);
    JanitorJob* job = q->head;
    q->head = nullptr;
    q->tail = nullptr;
    SDL_UnlockMutex(q->mutex);
    while (job) {
        JanitorJob* next = job->next;
        job->fn(job->data);
        std::free(job);
        job = next;
    }
}

static void free_jobs(JanitorQueue* q)
{
    JanitorJob* job = q->head;
    while (job) {
        JanitorJob* next = job->next;
        std::free(job);
        job = next;
    }
    q->head = nullptr;
    q->tail = nullptr;
}

static JanitorJob* take_first(JanitorQueue* q)
{
    if (!q->mutex) return nullptr;
    SDL_LockMutex(q->mutex);
    JanitorJob* job = q->head;
    if (job) {
        q->head = job->next;
        if (!q->head) q->tail = nullptr;
        job->next = nullptr;
    }
    SDL_UnlockMutex(q->mutex);
    return job;
}

int janitor_planned_workers(int cpu_count)
{
    int c = cpu_count < 7 ? cpu_count : 7;
    if (c < 5) c = 4;
    return c - 3;
}

int janitor_init()
{
    return janitor_init_sized(janitor_planned_workers(SDL_GetCPUCount()));
}

int janitor_init_sized(int workers)
{
    if (workers < 0) workers = 0;
    if (workers > JANITOR_MAX_WORKERS) workers = JANITOR_MAX_WORKERS;

    queue_clear(&g_janitor.main_queue);
    for (JanitorQueue& q : g_janitor.queues) queue_clear(&q);
    g_janitor.count.store(0);
    g_janitor.main_thread = SDL_ThreadID();

    g_janitor.main_queue.mutex = SDL_CreateMutex();
    if (!g_janitor.main_queue.mutex) return 0;

    g_janitor.queues[0].mutex = SDL_CreateMutex();
    if (!g_janitor.queues[0].mutex) return 1;

    for (int i = 1; i <= workers; i++) {
        JanitorQueue* q = &g_janitor.queues[i];
        q->priority = i == workers ? SDL_THREAD_PRIORITY_LOW : SDL_THREAD_PRIORITY_NORMAL;
        q->mutex = SDL_CreateMutex();
        if (q->mutex) q->semaphore = SDL_CreateSemaphore(0);
        if (q->semaphore) {
            char name[16];
            std::snprintf(name, sizeof name, "janitor%d", i);
            q->thread = SDL_CreateThread(janitor_worker_main, name, q);
        }
        if (!q->thread) {
            if (q->semaphore) SDL_DestroySemaphore(q->semaphore);
            if (q->mutex) SDL_DestroyMutex(q->mutex);
            queue_clear(q);
            break;
        }
        g_janitor.count.store(i);
    }
    return 1;
}

int janitor_submit(JanitorFn fn, void* data, int target, int push_front)
{
    JanitorQueue* q = queue_for_target(target);
    if (!q->mutex || !fn) return 0;
    auto* job = static_cast<JanitorJob*>(std::calloc(1, sizeof(JanitorJob)));
    if (!job) return 0;
    job->fn = fn;
    job->data = data;

    // The quit flag is read under the lock so a job can never slip in behind a worker's quit job.
    SDL_LockMutex(q->mutex);
    if (q->quit) {
        SDL_UnlockMutex(q->mutex);
        std::free(job);
        return 0;
    }
    if (push_front) {
        job->next = q->head;
        q->head = job;
        if (!q->tail) q->tail = job;
    } else {
        if (q->tail) q->tail->next = job;
        else q->head = job;
        q->tail = job;
    }
    SDL_UnlockMutex(q->mutex);

    if (q == &g_janitor.queues[0]) {
        int n = g_janitor.count.load();
        for (int i = 1; i <= n; i++) SDL_SemPost(g_janitor.queues[i].semaphore);
    } else if (q->semaphore) {
        SDL_SemPost(q->semaphore);
    }
    return 1;
}

JanitorJob* janitor_dequeue(JanitorQueue* queue, JanitorQueue** from)
{
    JanitorQueue* shared = &g_janitor.queues[0];
    JanitorJob* job = take_first(queue);
    if (job) {
        if (from) *from = queue;
        return job;
    }
    if (from) *from = shared;
    return take_first(shared);
}

void janitor_quit_job(void* queue)
{
    auto* q = static_cast<JanitorQueue*>(queue);
    SDL_LockMutex(q->mutex);
    q->quit = 1;
    SDL_UnlockMutex(q->mutex);
}

int janitor_worker_main(void* queue)
{
    auto* q = static_cast<JanitorQueue*>(queue);
    // Linux may refuse a priority change; the worker then simply runs at normal priority.
    if (q->priority != SDL_THREAD_PRIORITY_NORMAL) SDL_SetThreadPriority(q->priority);
    for (;;) {
        JanitorJob* job = janitor_dequeue(q, nullptr);
        if (!job) {
            SDL_SemWait(q->semaphore);
            job = janitor_dequeue(q, nullptr);
            if (!job) continue;
        }
        job->fn(job->data);
        std::free(job);
        // Only this worker's quit job sets the flag, on this thread, so it is read without the lock.
        if (q->quit) return 0;
    }
}

void janitor_pump()
{
    if (SDL_ThreadID() == g_janitor.main_thread) run_queue_now(&g_janitor.main_queue);
    if (g_janitor.count.load() == 0) run_queue_now(&g_janitor.queues[0]);
}

int janitor_thread_count()
{
    return g_janitor.count.load();
}

void janitor_shutdown()
{
    JanitorQueue* shared = &g_janitor.queues[0];
    if (shared->mutex) {
        SDL_LockMutex(shared->mutex);
        shared->quit = 1;
        SDL_UnlockMutex(shared->mutex);
    }
    run_queue_now(&g_janitor.main_queue);
    int n = g_janitor.count.load();
    if (n == 0) run_queue_now(shared);

    for (int i = 1; i <= n; i++) {
        JanitorQueue* q = &g_janitor.queues[i];
        if (!q->thread) continue;
        janitor_submit(janitor_quit_job, q, i, 0);
        SDL_WaitThread(q->thread, nullptr);
        q->thread = nullptr;
    }
    // Workers still running may submit to one that already ended (and be refused under its
    // lock), so no worker's mutex goes away before every worker has ended.
    for (int i = 1; i <= n; i++) {
        JanitorQueue* q = &g_janitor.queues[i];
        free_jobs(q);  // jobs that got in behind the quit job never run; their records must not leak
        if (q->semaphore) SDL_DestroySemaphore(q->semaphore);
        if (q->mutex) SDL_DestroyMutex(q->mutex);
    }
    // Shared jobs still waiting when the workers ended are dropped, not run.
    free_jobs(shared);
    if (shared->mutex) SDL_DestroyMutex(shared->mutex);
    free_jobs(&g_janitor.main_queue);
    if (g_janitor.main_queue.mutex) SDL_DestroyMutex(g_janitor.main_queue.mutex);

    queue_clear(&g_janitor.main_queue);
    for (JanitorQueue& q : g_janitor.queues) queue_clear(&q);
    g_janitor.count.store(0);
    g_janitor.main_thread = 0;
}
