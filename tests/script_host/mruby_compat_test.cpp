// The mruby 3.1 layer: protected calls leave no exception pending whichever way the exception
// travels, the engine's call helper logs and answers nil, GC roots hold, sleep and exit exist.
#include "script_host/mruby_compat.h"

#include "engine/log.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/string.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <string>

namespace {

// Each test gets a fresh VM with the compatibility layer registered and closes it afterwards, so
// methods and globals defined in one test never reach another.
class CompatVm : public ::testing::Test {
protected:
    mrb_state* mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        script_compat_register(mrb);
    }
    void TearDown() override { mrb_close(mrb); }

    // Evaluates through the layer's protected eval and fails the test, tagged with the source,
    // when that reports an exception; the value returned is whatever script_eval wrote to out.
    mrb_value eval_ok(const char* source)
    {
        mrb_value out;
        EXPECT_TRUE(script_eval(mrb, source, "compat_test", &out)) << source;
        return out;
    }
    // Copies the message by pointer and length, so embedded NUL bytes stay in the string.
    std::string message_of(mrb_value exception)
    {
        mrb_value message = mrb_funcall(mrb, exception, "message", 0);
        return std::string(RSTRING_PTR(message), RSTRING_LEN(message));
    }
};

// The three raisers reach script_protect by different routes: a raise from C, a raise inside a
// Ruby method called from C, and a raise at the top level of freshly loaded code.
mrb_value raise_natively(mrb_state* mrb, void*)
{
    mrb_raise(mrb, E_ARGUMENT_ERROR, "raised in native code");
}

mrb_value call_raising_script(mrb_state* mrb, void*)
{
    return mrb_funcall(mrb, mrb_top_self(mrb), "explode", 0);
}

mrb_value load_raising_top_level(mrb_state* mrb, void*)
{
    return mrb_load_string(mrb, "raise IndexError, 'raised at top level'");
}

mrb_value answer_seven(mrb_state*, void*)
{
    return mrb_fixnum_value(7);
}

// Collected objects of this type clear a flag, so a test can see whether a root held.
bool g_tracked_alive = false;
// Runs when the collector frees a tracked object; there is no data pointer to release, so only the
// flag is cleared.
void tracked_free(mrb_state*, void*)
{
    g_tracked_alive = false;
}
const mrb_data_type tracked_type = {"TrackedForTest", tracked_free};

// Restoring the arena drops the arena's temporary reference, so the object survives a full
// collection only if something else roots it, which is what the GC root test relies on.
mrb_value new_tracked(mrb_state* mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    struct RData* data = mrb_data_object_alloc(mrb, mrb->object_class, nullptr, &tracked_type);
    g_tracked_alive = true;
    mrb_gc_arena_restore(mrb, arena);
    return mrb_obj_value(data);
}

// Consumes every pending entry and frees the list, so a later call sees only messages logged after
// this one.
bool pending_has(const char* needle)
{
    bool found = false;
    LogEntry* list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) {
        if (std::string(e->message).find(needle) != std::string::npos) found = true;
    }
    log_free_entries(list);
    return found;
}

}  // namespace

TEST_F(CompatVm, ProtectReturnsTheExceptionAndLeavesNonePending)
{
    eval_ok("def explode; raise NameError, 'raised in script'; end");
    const struct {
        mrb_protect_error_func* body;
        const char* exception_class;
        const char* message;
    } cases[] = {
        {raise_natively,          "ArgumentError", "raised in native code"},
        {call_raising_script,     "NameError",     "raised in script"},
        {load_raising_top_level,  "IndexError",    "raised at top level"},
    };
    for (const auto& c : cases) {
        mrb_value out;
        EXPECT_FALSE(script_protect(mrb, c.body, nullptr, &out)) << c.exception_class;
        // The exception must be cleared from the VM on every route while its object is still
        // handed back through out.
        EXPECT_EQ(mrb->exc, nullptr) << c.exception_class;
        ASSERT_TRUE(mrb_exception_p(out)) << c.exception_class;
        EXPECT_STREQ(mrb_obj_classname(mrb, out), c.exception_class);
        EXPECT_EQ(message_of(out), c.message);
    }
    mrb_value out;
    EXPECT_TRUE(script_protect(mrb, answer_seven, nullptr, &out));
    EXPECT_EQ(mrb_integer(out), 7);
    // Nothing pending means the next script code runs normally.
    EXPECT_EQ(mrb_integer(eval_ok("1 + 1")), 2);
}

TEST_F(CompatVm, CallHelperLogsClearsAndAnswersNil)
{
    // Discarding what is already pending means pending_has sees only entries made by this test.
    ASSERT_TRUE(log_start());
    log_free_entries(log_take_pending());
    eval_ok("def twice(x); x * 2; end; def fails(x); raise \"bad #{x}\"; end");

    mrb_value arg = mrb_fixnum_value(21);
    mrb_value result = script_call(mrb, mrb_top_self(mrb), mrb_intern_lit(mrb, "twice"), 1, &arg);
    EXPECT_EQ(mrb_integer(result), 42);

    // Starting out as true shows that the failed call overwrote it with nil rather than leaving it
    // untouched.
    mrb_value out = mrb_true_value();
    EXPECT_FALSE(script_call_checked(mrb, mrb_top_self(mrb), mrb_intern_lit(mrb, "fails"), 1, &arg, &out));
    EXPECT_TRUE(mrb_nil_p(out));
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(pending_has("Ruby exception in fails: "));
    // An unknown method is logged under its name and answered with nil, with no exception left
    // pending.
    EXPECT_TRUE(mrb_nil_p(script_call_name(mrb, mrb_top_self(mrb), "no_such_method", 0, nullptr)));
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(pending_has("no_such_method"));

    EXPECT_EQ(mrb_integer(script_call_name(mrb, mrb_top_self(mrb), "twice", 1, &arg)), 42);
    log_shutdown();
}

TEST_F(CompatVm, EvalAndBytecodeFailuresAreClearedAndReported)
{
    mrb_value out;
    ASSERT_TRUE(log_start());
    log_free_entries(log_take_pending());
    EXPECT_FALSE(script_eval(mrb, "def broken(", "broken.rb", &out));
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(mrb_nil_p(out));
    EXPECT_TRUE(pending_has("Ruby exception in broken.rb: line 1"));
    log_shutdown();

    // This buffer does not load; the check is only that the failure leaves no exception pending
    // and that evaluation keeps working afterwards.
    uint8_t garbage[64] = {'R', 'I', 'T', 'E', '0', '3', '0', '0'};
    EXPECT_FALSE(script_load_bytecode(mrb, garbage, sizeof(garbage), &out));
    EXPECT_EQ(mrb->exc, nullptr);

    EXPECT_TRUE(script_eval(mrb, "$evaluated = 5", "ok.rb", &out));
    EXPECT_EQ(mrb_integer(eval_ok("$evaluated")), 5);
}

// A block made at the top level keeps its variables after the run ends, whatever later top-level
// runs put on the stack and however far the stack grows and moves (it once read freed memory).
TEST_F(CompatVm, TopLevelBlocksKeepTheirVariablesAcrossTopLevelRuns)
{
    struct Case {
        const char* name;
        const char* first;
    };
    const Case cases[] = {
        {"evaluated", "kept = 41; other = :x; $read_kept = proc { kept + 1 }"},
        {"raised after the block was made", "kept = 41; $read_kept = proc { kept + 1 }; raise 'after'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mrb_value ignored;
        // The result is ignored because the second case raises on purpose, and the block must
        // survive that as well.
        script_eval(mrb, c.first, "compat_test", &ignored);
        eval_ok("overwrite = 1000; again = 2000");
        eval_ok("def deep(n) = n.zero? ? 0 : 1 + deep(n - 1)\ndeep(300)");  // grows and moves the stack
        // Collecting in full after the stack has grown and moved means the captured variable must
        // be held by the block itself; reading back 42 shows kept still holds 41.
        mrb_full_gc(mrb);
        mrb_value value = eval_ok("$read_kept.call");
        ASSERT_TRUE(mrb_integer_p(value));
        EXPECT_EQ(mrb_integer(value), 42);
    }
}

TEST_F(CompatVm, GcRootKeepsAValueUntilUnrooted)
{
    mrb_value slot = mrb_nil_value();
    // Once its arena slot is dropped, the object has no other reference, so only the slot's root
    // keeps it through the collection.
    ASSERT_TRUE(script_gc_replace(mrb, &slot, new_tracked(mrb)));
    mrb_full_gc(mrb);
    EXPECT_TRUE(g_tracked_alive);

    // Replacing the slot drops the old root.
    ASSERT_TRUE(script_gc_replace(mrb, &slot, mrb_fixnum_value(1)));
    mrb_full_gc(mrb);
    EXPECT_FALSE(g_tracked_alive);

    // These calls root and unroot the value itself rather than a slot; after unrooting, nothing
    // reaches the object and the next full collection frees it.
    mrb_value kept = new_tracked(mrb);
    ASSERT_TRUE(script_gc_root(mrb, kept));
    mrb_full_gc(mrb);
    EXPECT_TRUE(g_tracked_alive);
    script_gc_unroot(mrb, kept);
    mrb_full_gc(mrb);
    EXPECT_FALSE(g_tracked_alive);
}

TEST_F(CompatVm, RemoveMethodRemovesOnlyOwnMethods)
{
    eval_ok("class Probe; def gone; end; end");
    struct RClass* probe = mrb_class_get(mrb, "Probe");
    EXPECT_TRUE(script_remove_method(mrb, probe, mrb_intern_lit(mrb, "gone")));
    // Removing the same name a second time reports false instead of raising.
    EXPECT_FALSE(script_remove_method(mrb, probe, mrb_intern_lit(mrb, "gone")));
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(mrb_false_p(eval_ok("Probe.new.respond_to?(:gone)")));
}

TEST_F(CompatVm, SleepWaitsAndRefusesBadIntervals)
{
    // The 25 ms lower bound is the 20 ms sleep plus the 5 ms usleep; usleep's answer must be at
    // least the 5000 microseconds requested.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mrb_integer(eval_ok("sleep(0.02)")), 0);
    EXPECT_GE(mrb_integer(eval_ok("usleep(5000)")), 5000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    // error_of answers the class of whatever its block raised, or nil when nothing was raised.
    mrb_value out = eval_ok(
        "def error_of; yield; nil; rescue => e; e.class; end;"
        "[error_of { sleep(-1) }, error_of { usleep(-1) }, error_of { sleep('1') }, error_of { sleep(0.0 / 0.0) },"
        " error_of { sleep }, Kernel.respond_to?(:exit), Kernel.respond_to?(:exit!)]");
    EXPECT_STREQ(mrb_str_to_cstr(mrb, mrb_inspect(mrb, out)), "[ArgumentError, ArgumentError, TypeError, ArgumentError, ArgumentError, true, true]");
}

TEST_F(CompatVm, ExitEndsTheProcessWithItsStatus)
{
    // With the threadsafe style, each death test re-runs the binary, so every exit happens in a
    // child process that has its own freshly set-up VM.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* source;
        int status;
    } cases[] = {
        {"exit",        0},
        {"exit(3)",     3},
        {"exit(false)", 1},
        {"exit!",       1},
        {"exit!(true)", 0},
        {"exit!(4)",    4},
    };
    for (const auto& c : cases) {
        // Bare exit gives 0 and bare exit! gives 1, false maps to 1 and true to 0, and an integer
        // status is passed through unchanged.
        EXPECT_EXIT(eval_ok(c.source), ::testing::ExitedWithCode(c.status), "") << c.source;
    }
}
