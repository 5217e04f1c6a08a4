// Janitor pool: pool sizing, jobs landing on the right threads and queues, queue order, and a
// shutdown that runs what was queued while refusing new work.
#include "engine/janitor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a job saw: the thread it ran on, in the order jobs ran.
struct Trace {
    // Guards entries; add notifies cv on every push so a waiting wait_for rechecks its count.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> entries;

    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m);
        entries.push_back(s);
        cv.notify_all();
    }
    // Waits at most 5 seconds for n or more entries and returns false on timeout, so a job that
    // never runs fails the test instead of hanging it.
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return entries.size() >= n; });
    }
    // Returns a copy taken under the lock, so callers read it while workers may still add.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(m);
        return entries;
    }
};

std::string current_thread_name()
{
    // The zeroed buffer leaves an empty name if the call writes nothing.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct Tagged {
    Trace* trace;
    std::string tag;
};

// Job callback: the pool hands back the void* given at submit, here a Tagged whose tag is ignored.
void record_thread(void* data)
{
    auto* t = static_cast<Tagged*>(data);
    t->trace->add(current_thread_name());
}

void record_tag(void* data)
{
    auto* t = static_cast<Tagged*>(data);
    t->trace->add(t->tag);
}

TEST(JanitorTest, PlannedWorkerCountFollowsProcessorCount)
{
    // The table expects one worker up to four processors, one more for each processor past four,
    // and never more than four: 6 processors give 3, and 16 give 4.
    const struct {
        int cpus, workers;
    } cases[] = {{1, 1}, {2, 1}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {16, 4}, {128, 4}};
    for (const auto& c : cases) EXPECT_EQ(janitor_planned_workers(c.cpus), c.workers) << c.cpus;
}

TEST(JanitorTest, InitStartsThePlannedWorkers)
{
    ASSERT_EQ(janitor_init(), 1);
    EXPECT_EQ(janitor_thread_count(), janitor_planned_workers(SDL_GetCPUCount()));
    janitor_shutdown();
    EXPECT_EQ(janitor_thread_count(), 0);
}

TEST(JanitorTest, WorkerJobsRunOnTheirNamedThreads)
{
    ASSERT_EQ(janitor_init_sized(3), 1);
    ASSERT_EQ(janitor_thread_count(), 3);
    // Targets are worker numbers from 1; with three workers JANITOR_TARGET_LAST_WORKER lands on
    // janitor3.
    const int targets[4] = {1, 2, 3, JANITOR_TARGET_LAST_WORKER};
    const char* expected[4] = {"janitor1", "janitor2", "janitor3", "janitor3"};
    for (int i = 0; i < 4; i++) {
        // A fresh Trace for each target, so snapshot()[0] can only come from this job.
        Trace one;
        Tagged job{&one, ""};
        ASSERT_EQ(janitor_submit(record_thread, &job, targets[i], 0), 1);
        ASSERT_TRUE(one.wait_for(1)) << targets[i];
        EXPECT_EQ(one.snapshot()[0], expected[i]) << "target " << targets[i];
    }

    // Shared jobs run on some worker, never on the caller.
    Trace trace;
    Tagged shared{&trace, ""};
    for (int i = 0; i < 6; i++) ASSERT_EQ(janitor_submit(record_thread, &shared, JANITOR_TARGET_SHARED, 0), 1);
    ASSERT_TRUE(trace.wait_for(6));
    // rfind at position 0 is a prefix test: each name starts with "janitor".
    for (const std::string& name : trace.snapshot()) EXPECT_EQ(name.rfind("janitor", 0), 0u) << name;
    janitor_shutdown();
}

TEST(JanitorTest, MainQueueRunsOnlyWhenTheMainThreadPumps)
{
    ASSERT_EQ(janitor_init_sized(1), 1);
    Trace trace;
    Tagged job{&trace, "main job"};
    ASSERT_EQ(janitor_submit(record_tag, &job, JANITOR_TARGET_MAIN, 0), 1);

    // A pump from another thread must leave the main-queue job untouched.
    std::thread other([] { janitor_pump(); });
    other.join();
    EXPECT_TRUE(trace.snapshot().empty());

    janitor_pump();
    EXPECT_EQ(trace.snapshot(), std::vector<std::string>{"main job"});
    janitor_pump();  // each job runs once
    EXPECT_EQ(trace.snapshot().size(), 1u);
    janitor_shutdown();
}

// Without workers, shared work and anything aimed at a missing worker runs from the main loop.
TEST(JanitorTest, WithoutWorkersSharedTargetsRunFromThePump)
{
    ASSERT_EQ(janitor_init_sized(0), 1);
    ASSERT_EQ(janitor_thread_count(), 0);
    Trace trace;
    // The expected strings show JANITOR_TARGET_LAST_WORKER printing as -1 and
    // JANITOR_TARGET_SHARED as 0; -2, 1 and 7 name no running worker, and all five run in
    // submission order.
    const int targets[] = {JANITOR_TARGET_LAST_WORKER, JANITOR_TARGET_SHARED, -2, 1, 7};
    std::vector<Tagged> jobs;
    for (int t : targets) jobs.push_back({&trace, std::to_string(t)});
    for (size_t i = 0; i < jobs.size(); i++) ASSERT_EQ(janitor_submit(record_tag, &jobs[i], targets[i], 0), 1);
    EXPECT_TRUE(trace.snapshot().empty());

    std::thread other([] { janitor_pump(); });  // the shared queue is not tied to the main thread
    other.join();
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"-1", "0", "-2", "1", "7"}));
    janitor_shutdown();
}

TEST(JanitorTest, FrontAndBackSubmissionOrder)
{
    ASSERT_EQ(janitor_init_sized(0), 1);
    Trace trace;
    Tagged a{&trace, "a"}, b{&trace, "b"}, c{&trace, "c"}, d{&trace, "d"};
    janitor_submit(record_tag, &a, JANITOR_TARGET_MAIN, 0);
    janitor_submit(record_tag, &b, JANITOR_TARGET_MAIN, 0);
    // A last argument of 1 puts the job at the front, so d, submitted after c, runs first, and
    // both run before a and b.
    janitor_submit(record_tag, &c, JANITOR_TARGET_MAIN, 1);
    janitor_submit(record_tag, &d, JANITOR_TARGET_MAIN, 1);
    janitor_pump();
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"d", "c", "a", "b"}));
    janitor_shutdown();
}

// Holds a worker inside a job until released, so later jobs pile up in its queue.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

// Sets entered so the test knows the worker is inside, then polls every millisecond until open.
void gate_job(void* data)
{
    auto* g = static_cast<Gate*>(data);
    g->entered = true;
    while (!g->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct ShutdownProbe {
    Trace* trace;
    // Results start at -1 so a probe that never ran is told apart from a refusal (0).
    std::atomic<int> shared_result{-1};
    std::atomic<int> quit_worker_result{-1};
};

void noop_job(void*) {}

// Runs on worker 2 during shutdown: waits until worker 1 has taken its quit job.
void probe_job(void* data)
{
    auto* p = static_cast<ShutdownProbe*>(data);
    p->shared_result = janitor_submit(noop_job, nullptr, JANITOR_TARGET_SHARED, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int r = 1;
    while (r == 1 && std::chrono::steady_clock::now() < until) {
        r = janitor_submit(noop_job, nullptr, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    p->quit_worker_result = r;
    p->trace->add("probe");
}

TEST(JanitorTest, ShutdownRunsQueuedJobsAndRefusesNewOnes)
{
    ASSERT_EQ(janitor_init_sized(2), 1);
    Trace trace;
    Gate gate;
    ShutdownProbe probe{&trace};
    Tagged w1{&trace, "worker1 job"}, w2{&trace, "worker2 job"}, m{&trace, "main job"};

    // The gate holds worker 2, so w2 and probe wait in its queue; waiting for entered ensures they
    // are queued behind it and not run first.
    ASSERT_EQ(janitor_submit(gate_job, &gate, 2, 0), 1);
    while (!gate.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(janitor_submit(record_tag, &w2, 2, 0), 1);
    ASSERT_EQ(janitor_submit(probe_job, &probe, 2, 0), 1);
    ASSERT_EQ(janitor_submit(record_tag, &w1, 1, 0), 1);
    ASSERT_EQ(janitor_submit(record_tag, &m, JANITOR_TARGET_MAIN, 0), 1);

    // Opens the gate 50 ms later, so janitor_shutdown starts while worker 2 still has queued jobs.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open = true;
    });
    janitor_shutdown();
    opener.join();

    std::vector<std::string> ran = trace.snapshot();
    auto has = [&](const char* s) { return std::find(ran.begin(), ran.end(), s) != ran.end(); };
    EXPECT_TRUE(has("main job"));
    EXPECT_TRUE(has("worker1 job"));
    EXPECT_TRUE(has("worker2 job"));
    EXPECT_TRUE(has("probe"));
    // Both probe submissions are expected to be refused (0) while shutdown drains the queues.
    EXPECT_EQ(probe.shared_result.load(), 0);
    EXPECT_EQ(probe.quit_worker_result.load(), 0);

    EXPECT_EQ(janitor_thread_count(), 0);
    EXPECT_EQ(janitor_submit(noop_job, nullptr, JANITOR_TARGET_MAIN, 0), 0);  // after shutdown nothing is accepted
}

TEST(JanitorTest, ShutdownWithoutWorkersRunsTheSharedQueue)
{
    ASSERT_EQ(janitor_init_sized(0), 1);
    Trace trace;
    Tagged s{&trace, "shared"}, m{&trace, "main"};
    // With no workers, the last-worker target falls to the shared queue; the expected order shows
    // shutdown running the main queue before the shared one.
    janitor_submit(record_tag, &s, JANITOR_TARGET_LAST_WORKER, 0);
    janitor_submit(record_tag, &m, JANITOR_TARGET_MAIN, 0);
    janitor_shutdown();
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"main", "shared"}));
}

}  // namespace
