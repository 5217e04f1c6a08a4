// Message buffers: the byte layout, growth and sticky failure, bounded reads, the pool's
// recycling, the script-value writers, and a queue shared by a producer and a consumer thread.
#include "engine/msgbuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <mruby.h>
#include <mruby/string.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

struct PoolFixture : ::testing::Test {
    // Each test gets a fresh pool, and shutdown frees whatever the test left pooled.
    void SetUp() override { ASSERT_TRUE(msgbuf_pool_init()); }
    void TearDown() override { msgbuf_pool_shutdown(); }
};

using MsgbufTest = PoolFixture;
using MsgqueueTest = PoolFixture;

TEST_F(MsgbufTest, StringLayoutAndRoundTrip)
{
    // A string record is a 4-byte length word, then the bytes and a NUL, padded to a multiple of
    // 4. NULL writes only the length word. For example, "abcd" takes 4 + 5 bytes, padded to 12.
    struct Case {
        const char* text;  // NULL for a missing string
        uint64_t bytes;    // total bytes the record takes
    } cases[] = {
        {nullptr, 4}, {"", 8}, {"abc", 8}, {"abcd", 12}, {"abcdefgh", 16},
    };
    for (const Case& c : cases) {
        MessageBuffer* b = msgbuf_acquire();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(msgbuf_write_string(b, c.text));
        EXPECT_EQ(b->length, c.bytes) << (c.text ? c.text : "(null)");
        // Reading 77 back below proves that read_string skipped the padding to reach this record.
        ASSERT_TRUE(msgbuf_write_i32(b, 77));  // the next record starts on the padded position

        // len starts at 99 so the test can see a NULL string set it to 0.
        uint64_t len = 99;
        const char* got = msgbuf_read_string(b, &len);
        if (!c.text) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(len, 0u);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.text);
            EXPECT_EQ(len, std::strlen(c.text));
        }
        EXPECT_EQ(msgbuf_read_i32(b), 77);
        EXPECT_TRUE(msgbuf_at_end(b));
        EXPECT_EQ(b->failed, 0);
        msgbuf_release(b);
    }
}

TEST_F(MsgbufTest, ScalarsAndBytesRoundTrip)
{
    MessageBuffer* b = msgbuf_acquire();
    int marker = 0;
    const char raw[] = {'a', '\0', 'b'};
    ASSERT_TRUE(msgbuf_write_i32(b, -5));
    ASSERT_TRUE(msgbuf_write_f32(b, 1.25f));
    ASSERT_TRUE(msgbuf_write_ptr(b, &marker));
    ASSERT_TRUE(msgbuf_write_bytes(b, raw, sizeof raw));
    // The sizes are i32 4, f32 4, pointer 8, and the bytes record 4 + 3 + NUL = 8, which needs no
    // padding.
    EXPECT_EQ(b->length, 4u + 4u + 8u + 8u);

    EXPECT_EQ(msgbuf_read_i32(b), -5);
    EXPECT_EQ(msgbuf_read_f32(b), 1.25f);
    EXPECT_EQ(msgbuf_read_ptr(b), &marker);
    uint64_t len = 0;
    const char* got = msgbuf_read_bytes(b, &len);
    ASSERT_EQ(len, sizeof raw);
    EXPECT_EQ(std::memcmp(got, raw, sizeof raw), 0);
    EXPECT_TRUE(msgbuf_at_end(b));
    msgbuf_release(b);
}

TEST_F(MsgbufTest, GrowsByDoublingBeforeTheWrite)
{
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_EQ(b->capacity, 1024u);
    // 4 length bytes + 1019 + 1 NUL = 1024, exactly the initial capacity, so no growth happens.
    std::string s(1019, 'x');  // 1019 + 5 reserved bytes fit exactly
    ASSERT_TRUE(msgbuf_write_string(b, s.c_str()));
    EXPECT_EQ(b->capacity, 1024u);
    msgbuf_release(b);

    b = msgbuf_acquire();
    // 1026 bytes exceed 1024, so the capacity doubles to 2048. The length is 4 + 1022 padded to
    // 1024 = 1028.
    std::string t(1021, 'y');  // 1021 + 5 > 1024
    ASSERT_TRUE(msgbuf_write_string(b, t.c_str()));
    EXPECT_EQ(b->capacity, 2048u);
    EXPECT_EQ(b->length, 1028u);
    std::string big(5000, 'z');
    // 1028 + 5005 = 6033 needs more than 4096, so one write doubles twice, to 8192.
    ASSERT_TRUE(msgbuf_write_string(b, big.c_str()));
    EXPECT_EQ(b->capacity, 8192u);
    // A null length pointer is allowed when the caller only wants the text.
    EXPECT_STREQ(msgbuf_read_string(b, nullptr), t.c_str());
    EXPECT_STREQ(msgbuf_read_string(b, nullptr), big.c_str());
    msgbuf_release(b);
}

TEST_F(MsgbufTest, FailedGrowthIsStickyUntilReleased)
{
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_TRUE(msgbuf_write_i32(b, 1));
    // The maximum request cannot be met. The buffer is flagged as failed, but its storage and
    // contents stay as they were.
    EXPECT_FALSE(msgbuf_reserve(b, std::numeric_limits<uint64_t>::max()));
    EXPECT_NE(b->failed, 0);
    EXPECT_EQ(b->capacity, 1024u);  // the old data is kept

    // While failed is set, every writer refuses, even for a NULL string, so the length stays at
    // the 4 bytes written before.
    EXPECT_FALSE(msgbuf_write_i32(b, 2));
    EXPECT_FALSE(msgbuf_write_f32(b, 2.0f));
    EXPECT_FALSE(msgbuf_write_ptr(b, b));
    EXPECT_FALSE(msgbuf_write_string(b, "x"));
    EXPECT_FALSE(msgbuf_write_string(b, nullptr));
    EXPECT_EQ(b->length, 4u);
    // A failed buffer reads as ended even though 4 unread bytes remain.
    EXPECT_TRUE(msgbuf_at_end(b));

    MessageBuffer* same = b;
    msgbuf_release(b);
    b = msgbuf_acquire();
    // The pool hands back the most recently released buffer, and acquire clears failed, length and
    // read position.
    ASSERT_EQ(b, same);
    EXPECT_EQ(b->failed, 0);
    EXPECT_EQ(b->length, 0u);
    EXPECT_TRUE(msgbuf_write_i32(b, 3));
    EXPECT_EQ(msgbuf_read_i32(b), 3);
    msgbuf_release(b);
}

TEST_F(MsgbufTest, NullBufferIsRefusedEverywhere)
{
    // A null buffer refuses writes and reads as ended. read_bytes returns an empty string rather
    // than null, with len 0, and release ignores it.
    EXPECT_FALSE(msgbuf_write_i32(nullptr, 1));
    EXPECT_FALSE(msgbuf_write_string(nullptr, nullptr));
    EXPECT_TRUE(msgbuf_at_end(nullptr));
    uint64_t len = 5;
    const char* s = msgbuf_read_bytes(nullptr, &len);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(len, 0u);
    msgbuf_release(nullptr);
}

TEST_F(MsgbufTest, ShortScalarReadFailsWithoutMoving)
{
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_TRUE(msgbuf_write_i32(b, 0x01020304));
    // With 2 of the 4 needed bytes left, the read returns 0 and sets failed but leaves read_pos
    // where it was.
    b->read_pos = 2;  // two unread bytes
    EXPECT_EQ(msgbuf_read_i32(b), 0);
    EXPECT_NE(b->failed, 0);
    EXPECT_EQ(b->read_pos, 2u);
    EXPECT_TRUE(msgbuf_at_end(b));
    msgbuf_release(b);

    b = msgbuf_acquire();
    ASSERT_TRUE(msgbuf_write_i32(b, 1));
    // A pointer read needs 8 bytes, and only 4 were written.
    EXPECT_EQ(msgbuf_read_ptr(b), nullptr);
    EXPECT_NE(b->failed, 0);
    msgbuf_release(b);
}

// A corrupt length word must fail the buffer and never reach memory past the written length.
TEST_F(MsgbufTest, MalformedStringLengthsFailTheBuffer)
{
    // With 4 bytes after the word, lengths 4 and 5 fail while length 3 succeeds in the next test,
    // so a length must be smaller than the bytes that follow it.
    const int32_t bad_lengths[] = {-2, std::numeric_limits<int32_t>::min(), 4, 5, 1000,
                                   std::numeric_limits<int32_t>::max()};
    for (int32_t n : bad_lengths) {
        MessageBuffer* b = msgbuf_acquire();
        ASSERT_TRUE(msgbuf_write_i32(b, n));
        ASSERT_TRUE(msgbuf_write_i32(b, 0x41414141));  // 4 bytes follow the length word
        uint64_t len = 9;
        // Even on failure the result is a usable empty string, not null.
        const char* s = msgbuf_read_bytes(b, &len);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_STREQ(s, "") << n;
        EXPECT_EQ(len, 0u) << n;
        EXPECT_NE(b->failed, 0) << n;
        EXPECT_TRUE(msgbuf_at_end(b)) << n;
        EXPECT_EQ(msgbuf_read_i32(b), 0) << n;  // later reads see the failure
        msgbuf_release(b);
    }
}

TEST_F(MsgbufTest, StringMissingItsNulIsStillTerminated)
{
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_TRUE(msgbuf_write_i32(b, 3));
    ASSERT_TRUE(msgbuf_write_i32(b, 0x44434241));  // "ABCD": no NUL after the 3 bytes
    uint64_t len = 0;
    // The reader supplies a terminator after the 3 bytes. The padded record covers all 4 bytes, so
    // the buffer ends there.
    const char* s = msgbuf_read_string(b, &len);
    EXPECT_EQ(len, 3u);
    EXPECT_STREQ(s, "ABC");
    EXPECT_TRUE(msgbuf_at_end(b));
    msgbuf_release(b);
}

TEST_F(MsgbufTest, PoolRecyclesBuffersWithTheirCapacity)
{
    MessageBuffer* a = msgbuf_acquire();
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_NE(a, b);
    std::string big(3000, 'q');
    ASSERT_TRUE(msgbuf_write_string(a, big.c_str()));
    (void)msgbuf_read_i32(a);
    msgbuf_release(a);
    msgbuf_release(b);

    // Last released comes back first; both keep their data and capacity.
    EXPECT_EQ(msgbuf_acquire(), b);
    MessageBuffer* again = msgbuf_acquire();
    ASSERT_EQ(again, a);
    // 3005 bytes grow 1024 to 2048 and then 4096, and the pool keeps that capacity.
    EXPECT_EQ(again->capacity, 4096u);
    EXPECT_EQ(again->length, 0u);
    EXPECT_EQ(again->read_pos, 0u);
    // next is cleared, so a recycled buffer carries no link from a queue.
    EXPECT_EQ(again->next, nullptr);
    MessageBuffer* fresh = msgbuf_acquire();  // the pool is empty again: a fresh buffer
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    msgbuf_release(fresh);
    msgbuf_release(again);
    msgbuf_release(b);
}

// The pool keeps at most MSGBUF_POOL_MAX_BUFFERS buffers and none larger than the kept capacity:
// a burst of buffers or one huge frame does not stay allocated.
TEST_F(MsgbufTest, PoolIsCappedInCountAndSize)
{
    std::vector<MessageBuffer*> burst;
    // Fresh buffers start at 1024 bytes, so only a recycled buffer can have 4096.
    const std::string big(3000, 'q');  // grows a buffer to 4096 bytes: pooled ones are told apart by it
    for (int i = 0; i < MSGBUF_POOL_MAX_BUFFERS + 5; i++) {
        burst.push_back(msgbuf_acquire());
        ASSERT_TRUE(msgbuf_write_string(burst.back(), big.c_str()));
    }
    for (MessageBuffer* b : burst) msgbuf_release(b);
    std::vector<MessageBuffer*> again;
    for (int i = 0; i < MSGBUF_POOL_MAX_BUFFERS + 5; i++) again.push_back(msgbuf_acquire());
    int reused = 0;
    for (MessageBuffer* b : again) reused += b->capacity == 4096u;
    // Exactly MSGBUF_POOL_MAX_BUFFERS come back grown. The five extra buffers were freed on
    // release.
    EXPECT_EQ(reused, MSGBUF_POOL_MAX_BUFFERS);
    // msgbuf_destroy frees a buffer outright instead of pooling it, so the pool is empty for the
    // size check.
    for (MessageBuffer* b : again) msgbuf_destroy(b);  // the pool is empty now

    MessageBuffer* huge = msgbuf_create();
    // This buffer exceeds the kept capacity, so release frees it instead of pooling it.
    ASSERT_TRUE(msgbuf_reserve(huge, MSGBUF_POOL_MAX_KEPT_CAPACITY + 1));
    msgbuf_release(huge);
    MessageBuffer* next = msgbuf_acquire();
    EXPECT_LE(next->capacity, MSGBUF_POOL_MAX_KEPT_CAPACITY) << "the oversized buffer was not pooled";
    msgbuf_release(next);
}

TEST_F(MsgbufTest, ScriptValueWriters)
{
    mrb_state* mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    const double nan = std::nan("");
    struct Case {
        const char* name;
        mrb_value v;
        int32_t i32, i32_or;  // i32_or: with fallback -9
        float f32, f32_or;    // f32_or: with fallback 2.5
    } cases[] = {
        {"int", mrb_fixnum_value(42), 42, 42, 42.0f, 42.0f},
        {"negative int", mrb_fixnum_value(-7), -7, -7, -7.0f, -7.0f},
        {"int low 32 bits", mrb_int_value(mrb, (int64_t(1) << 32) + 5), 5, 5, 4294967301.0f, 4294967301.0f},
        {"float truncates", mrb_float_value(mrb, -3.75), -3, -3, -3.75f, -3.75f},
        {"float saturates high", mrb_float_value(mrb, 1e20), INT32_MAX, INT32_MAX, 1e20f, 1e20f},
        {"float saturates low", mrb_float_value(mrb, -1e20), INT32_MIN, INT32_MIN, -1e20f, -1e20f},
        {"nil", mrb_nil_value(), 0, -9, 0.0f, 2.5f},
        {"false", mrb_false_value(), 0, -9, 0.0f, 2.5f},
        {"true", mrb_true_value(), 0, -9, 0.0f, 2.5f},
        {"symbol", mrb_symbol_value(mrb_intern_cstr(mrb, "x")), 0, -9, 0.0f, 2.5f},
        {"string", mrb_str_new_cstr(mrb, "12"), 0, -9, 0.0f, 2.5f},
    };
    for (const Case& c : cases) {
        MessageBuffer* b = msgbuf_acquire();
        ASSERT_TRUE(msgbuf_write_value_i32(b, c.v));
        ASSERT_TRUE(msgbuf_write_value_i32_or(b, c.v, -9));
        ASSERT_TRUE(msgbuf_write_value_f32(b, c.v));
        ASSERT_TRUE(msgbuf_write_value_f32_or(b, c.v, 2.5f));
        EXPECT_EQ(msgbuf_read_i32(b), c.i32) << c.name;
        EXPECT_EQ(msgbuf_read_i32(b), c.i32_or) << c.name;
        EXPECT_FLOAT_EQ(msgbuf_read_f32(b), c.f32) << c.name;
        EXPECT_FLOAT_EQ(msgbuf_read_f32(b), c.f32_or) << c.name;
        msgbuf_release(b);
    }

    MessageBuffer* b = msgbuf_acquire();
    // NaN has no integer value and writes 0.
    ASSERT_TRUE(msgbuf_write_value_i32(b, mrb_float_value(mrb, nan)));
    EXPECT_EQ(msgbuf_read_i32(b), 0);

    // The explicit length keeps the embedded NUL. nil writes a NULL string record, and the _or
    // variant writes its fallback only for nil.
    ASSERT_TRUE(msgbuf_write_value_string(b, mrb_str_new(mrb, "a\0b", 3)));
    ASSERT_TRUE(msgbuf_write_value_string(b, mrb_nil_value()));
    ASSERT_TRUE(msgbuf_write_value_string_or(b, mrb_nil_value(), "fallback"));
    ASSERT_TRUE(msgbuf_write_value_string_or(b, mrb_str_new_cstr(mrb, "given"), "fallback"));
    uint64_t len = 0;
    const char* s = msgbuf_read_bytes(b, &len);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(s, "a\0b", 3), 0);
    EXPECT_EQ(msgbuf_read_string(b, &len), nullptr);
    EXPECT_STREQ(msgbuf_read_string(b, nullptr), "fallback");
    EXPECT_STREQ(msgbuf_read_string(b, nullptr), "given");
    EXPECT_TRUE(msgbuf_at_end(b));
    msgbuf_release(b);
    mrb_close(mrb);
}

TEST_F(MsgqueueTest, FifoOrderAndEmptyPop)
{
    MessageQueue* q = msgqueue_create();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(msgqueue_pop(q), nullptr);
    EXPECT_EQ(msgqueue_count(q), 0);

    MessageBuffer* bufs[3];
    for (MessageBuffer*& b : bufs) {
        b = msgbuf_acquire();
        msgqueue_push(q, b);
    }
    // A null buffer is ignored, so the count stays at 3.
    msgqueue_push(q, nullptr);
    EXPECT_EQ(msgqueue_count(q), 3);
    for (MessageBuffer* b : bufs) {
        MessageBuffer* got = msgqueue_pop(q);
        EXPECT_EQ(got, b);
        // Pop clears the link, so a released buffer does not point into the queue.
        EXPECT_EQ(got->next, nullptr);
        msgbuf_release(got);
    }
    EXPECT_EQ(msgqueue_pop(q), nullptr);
    EXPECT_EQ(msgqueue_count(q), 0);
    // The queue still works after being emptied (its tail was cleared).
    MessageBuffer* b = msgbuf_acquire();
    msgqueue_push(q, b);
    EXPECT_EQ(msgqueue_pop(q), b);
    msgbuf_release(b);
    msgqueue_release(q);
    // A null queue counts as empty.
    EXPECT_EQ(msgqueue_count(nullptr), 0);
}

TEST_F(MsgqueueTest, LastReleaseReturnsQueuedBuffersToThePool)
{
    MessageQueue* q = msgqueue_create();
    MessageBuffer* b = msgbuf_acquire();
    ASSERT_TRUE(msgbuf_write_i32(b, 5));
    msgqueue_push(q, b);
    // The retain adds a second reference, so the first release frees nothing. The final release
    // returns the queued buffer to the pool, where acquire finds it again, reset.
    msgqueue_retain(q);
    msgqueue_release(q);  // one reference left: the queue and its buffer stay
    EXPECT_EQ(msgqueue_count(q), 1);
    msgqueue_release(q);

    MessageBuffer* again = msgbuf_acquire();
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->length, 0u);
    msgbuf_release(again);
}

TEST_F(MsgqueueTest, ProducerAndConsumerThreadsKeepOrder)
{
    MessageQueue* q = msgqueue_create();
    constexpr int kCount = 20000;
    // Buffers are acquired on this thread and released on the consumer thread, so the pool is used
    // from both at once.
    std::thread producer([q] {
        for (int i = 0; i < kCount; i++) {
            MessageBuffer* b = msgbuf_acquire();
            msgbuf_write_i32(b, i);
            msgbuf_write_string(b, "payload");
            msgqueue_push(q, b);
        }
    });
    int expected = 0;
    int disorder = 0;
    // An empty pop yields and retries. disorder counts a wrong index, wrong text or leftover
    // bytes.
    while (expected < kCount) {
        MessageBuffer* b = msgqueue_pop(q);
        if (!b) {
            std::this_thread::yield();
            continue;
        }
        if (msgbuf_read_i32(b) != expected) disorder++;
        if (std::strcmp(msgbuf_read_string(b, nullptr), "payload") != 0 || !msgbuf_at_end(b)) disorder++;
        expected++;
        msgbuf_release(b);
    }
    producer.join();
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(msgqueue_count(q), 0);
    EXPECT_EQ(msgqueue_pop(q), nullptr);
    msgqueue_release(q);
}

// The wait a producer makes when its consumer falls behind: nothing under the limit, and above it
// until pops bring the count below the limit, however many that takes.
TEST_F(MsgqueueTest, WaitBelowHoldsAProducerUntilPopsBringTheQueueUnderTheLimit)
{
    MessageQueue* q = msgqueue_create();
    for (int i = 0; i < 3; i++) msgqueue_push(q, msgbuf_acquire());
    // With 3 queued, a limit of 4 returns false at once. A limit of 0 means no limit, and a null
    // queue never waits.
    EXPECT_FALSE(msgqueue_wait_below(q, 4));
    EXPECT_FALSE(msgqueue_wait_below(q, 0)) << "no limit";
    EXPECT_FALSE(msgqueue_wait_below(nullptr, 1));
    EXPECT_EQ(msgqueue_waiting(q), 0);

    std::atomic<int> result{-1};
    // With 3 queued and a limit of 2 the call blocks. Its return value, 1 for true, records
    // whether it had to wait.
    std::thread producer([q, &result] { result.store(msgqueue_wait_below(q, 2) ? 1 : 0); });
    // The helper polls a condition every millisecond, for about five seconds at most.
    auto wait_for = [](auto cond) {
        for (int i = 0; i < 5000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cond();
    };
    ASSERT_TRUE(wait_for([q] { return msgqueue_waiting(q) == 1; })) << "the producer waits at 3 of 2";
    msgbuf_release(msgqueue_pop(q));
    // Two left, still the limit: the producer wakes, counts again and goes on waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(wait_for([q] { return msgqueue_waiting(q) == 1; }));
    msgbuf_release(msgqueue_pop(q));
    EXPECT_TRUE(wait_for([&result] { return result.load() != -1; }));
    // If the producer timed out while still waiting, one more pop frees it so that join cannot
    // hang.
    if (result.load() == -1) msgbuf_release(msgqueue_pop(q));  // free a producer still stuck, then report
    producer.join();
    EXPECT_EQ(result.load(), 1) << "it reports that it waited";
    EXPECT_EQ(msgqueue_waiting(q), 0);
    msgqueue_release(q);
}

}  // namespace
