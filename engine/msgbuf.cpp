// Message buffers, the process-wide buffer pool and message queues (the parts that need no script
// values; the mruby value writers are in msgbuf_values.cpp).
// Any thread: the pool and every queue have their own mutex; a buffer is used by one thread at a time.
#include "engine/msgbuf.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little, "the byte stream is written in host order");

struct MessageQueue {
    SDL_mutex* mutex;
    SDL_cond* taken;  // broadcast when a pop takes a buffer while a producer waits
    MessageBuffer* head;
    MessageBuffer* tail;
    std::atomic<int32_t> count;
    std::atomic<int32_t> refs;
    std::atomic<int32_t> waiting;  // producers blocked in msgqueue_wait_below
};

struct MessageBufferPool {
    SDL_mutex* mutex;
    std::atomic<MessageBuffer*> head;
    int32_t count;  // buffers pooled (under mutex)
};

// A growth past this fails the buffer instead of asking the allocator for an absurd block;
// length words are int32, so no single record can need more.
static constexpr uint64_t MSGBUF_MAX_CAPACITY = uint64_t(1) << 31;

static MessageBufferPool g_pool;

MessageBuffer* current_command_buffer = nullptr;

static uint64_t align4(uint64_t n)
{
    return (n + 3) & ~uint64_t(3);
}

// ---- pool ----

bool msgbuf_pool_init()
{
    g_pool.head.store(nullptr);
    g_pool.count = 0;
    g_pool.mutex = SDL_CreateMutex();
    return g_pool.mutex != nullptr;
}

void msgbuf_pool_shutdown()
{
    if (g_pool.mutex) SDL_LockMutex(g_pool.mutex);
    MessageBuffer* b = g_pool.head.exchange(nullptr);
    g_pool.count = 0;
    if (g_pool.mutex) SDL_UnlockMutex(g_pool.mutex);
    while (b) {
        MessageBuffer* next = b->next;
        msgbuf_destroy(b);
        b = next;
    }
    if (g_pool.mutex) SDL_DestroyMutex(g_pool.mutex);
    g_pool.mutex = nullptr;
}

MessageBuffer* msgbuf_create()
{
    auto* b = static_cast<MessageBuffer*>(std::calloc(1, sizeof(MessageBuffer)));
    if (!b) return nullptr;
    b->data = static_cast<uint8_t*>(std::malloc(MSGBUF_INITIAL_CAPACITY));
    if (!b->data) {
        std::free(b);
        return nullptr;
    }
    b->capacity = MSGBUF_INITIAL_CAPACITY;
    return b;
}

void msgbuf_destroy(MessageBuffer* buffer)
{
    if (!buffer) return;
    std::free(buffer->data);
    std::free(buffer);
}

MessageBuffer* msgbuf_acquire()
{
    MessageBuffer* b = nullptr;
    if (g_pool.mutex) {
        SDL_LockMutex(g_pool.mutex);
        b = g_pool.head.load();
        if (b) {
            g_pool.head.store(b->next);
            g_pool.count--;
        }
        SDL_UnlockMutex(g_pool.mutex);
    }
    if (b) {
        b->next = nullptr;
        return b;
    }
    return msgbuf_create();
}

void msgbuf_release(MessageBuffer* buffer)
{
    if (!buffer) return;
    buffer->read_pos = 0;
    buffer->length = 0;
    buffer->failed = 0;
    // Without a pool (before start-up made it or after shutdown freed it) nothing would ever
    // take the buffer back, so it is freed instead of leaked.
    if (!g_pool.mutex) {
        msgbuf_destroy(buffer);
        return;
    }
    // The pool keeps a few buffers of ordinary size; a burst beyond that, or one huge frame, would
    // otherwise stay allocated for the rest of the run.
    bool keep = buffer->capacity <= MSGBUF_POOL_MAX_KEPT_CAPACITY;
    if (keep) {
        SDL_LockMutex(g_pool.mutex);
        keep = g_pool.count < MSGBUF_POOL_MAX_BUFFERS;
        if (keep) {
            buffer->next = g_pool.head.load();
            g_pool.head.store(buffer);
            g_pool.count++;
        }
        SDL_UnlockMutex(g_pool.mutex);
    }
    if (!keep) msgbuf_destroy(buffer);
}

// ---- writers ----

bool msgbuf_reserve(MessageBuffer* buffer, uint64_t n)
{
    if (!buffer || buffer->failed) return false;
    if (n > MSGBUF_MAX_CAPACITY || buffer->length > MSGBUF_MAX_CAPACITY - n) {
        buffer->failed = 1;
        return false;
    }
    uint64_t needed = buffer->length + n;
    if (needed <= buffer->capacity) return true;
    uint64_t cap = buffer->capacity ? buffer->capacity : MSGBUF_INITIAL_CAPACITY;
    while (cap < needed) cap *= 2;
    if (cap > MSGBUF_MAX_CAPACITY) {
        buffer->failed = 1;
        return false;
    }
    void* grown = std::realloc(buffer->data, cap);
    if (!grown) {
        buffer->failed = 1;
        return false;
    }
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = cap;
    return true;
}

static bool write_raw(MessageBuffer* buffer, const void* p, uint64_t n)
{
    if (!msgbuf_reserve(buffer, n)) return false;
    std::memcpy(buffer->data + buffer->length, p, n);
    buffer->length += n;
    return true;
}

bool msgbuf_write_ptr(MessageBuffer* buffer, const void* pointer)
{
    return write_raw(buffer, &pointer, sizeof pointer);
}

bool msgbuf_write_i32(MessageBuffer* buffer, int32_t value)
{
    return write_raw(buffer, &value, sizeof value);
}

bool msgbuf_write_f32(MessageBuffer* buffer, float value)
{
    return write_raw(buffer, &value, sizeof value);
}

bool msgbuf_write_bytes(MessageBuffer* buffer, const void* bytes, uint64_t n)
{
    if (!bytes) return msgbuf_write_i32(buffer, -1);
    if (!buffer || buffer->failed) return false;
    // The length word is an int32: a longer text could not be read back, so the buffer fails.
    if (n > uint64_t(INT32_MAX)) {
        buffer->failed = 1;
        return false;
    }
    if (!msgbuf_reserve(buffer, n + 5)) return false;
    // The capacity is a multiple of 4, so the padded end still fits.
    uint8_t* at = buffer->data + buffer->length;
    int32_t len = int32_t(n);
    std::memcpy(at, &len, 4);
    if (n) std::memcpy(at + 4, bytes, n);
    uint64_t end = align4(buffer->length + 4 + n + 1);
    // Zero the NUL and the padding so identical writes give identical streams.
    std::memset(at + 4 + n, 0, end - (buffer->length + 4 + n));
    buffer->length = end;
    return true;
}

bool msgbuf_write_string(MessageBuffer* buffer, const char* text)
{
    return msgbuf_write_bytes(buffer, text, text ? std::strlen(text) : 0);
}

// ---- readers ----

bool msgbuf_at_end(const MessageBuffer* buffer)
{
    return !buffer || buffer->failed || buffer->read_pos >= buffer->length;
}

static bool read_raw(MessageBuffer* buffer, void* out, uint64_t n)
{
    if (!buffer) return false;
    if (buffer->failed || buffer->read_pos > buffer->length || buffer->length - buffer->read_pos < n) {
        buffer->failed = 1;
        return false;
    }
    std::memcpy(out, buffer->data + buffer->read_pos, n);
    buffer->read_pos += n;
    return true;
}

void* msgbuf_read_ptr(MessageBuffer* buffer)
{
    void* p = nullptr;
    return read_raw(buffer, &p, sizeof p) ? p : nullptr;
}

int32_t msgbuf_read_i32(MessageBuffer* buffer)
{
    int32_t v = 0;
    return read_raw(buffer, &v, sizeof v) ? v : 0;
}

float msgbuf_read_f32(MessageBuffer* buffer)
{
    float v = 0.0f;
    return read_raw(buffer, &v, sizeof v) ? v : 0.0f;
}

const char* msgbuf_read_bytes(MessageBuffer* buffer, uint64_t* out_length)
{
    if (out_length) *out_length = 0;
    if (!buffer) return "";
    int32_t n = 0;
    if (!read_raw(buffer, &n, 4)) return "";
    if (n == -1) return nullptr;
    uint64_t remaining = buffer->length - buffer->read_pos;
    if (n < -1 || uint64_t(n) + 1 > remaining) {
        buffer->failed = 1;
        return "";
    }
    char* text = reinterpret_cast<char*>(buffer->data + buffer->read_pos);
    // The writer put a NUL here; rewriting it means a corrupt stream still yields a terminated text.
    text[n] = '\0';
    uint64_t next = align4(buffer->read_pos + uint64_t(n) + 1);
    buffer->read_pos = next < buffer->length ? next : buffer->length;
    if (out_length) *out_length = uint64_t(n);
    return text;
}

const char* msgbuf_read_string(MessageBuffer* buffer, uint64_t* out_length)
{
    return msgbuf_read_bytes(buffer, out_length);
}

// ---- queues ----

MessageQueue* msgqueue_create()
{
    auto* q = new (std::nothrow) MessageQueue{};
    if (!q) return nullptr;
    q->mutex = SDL_CreateMutex();
    q->taken = SDL_CreateCond();
    if (!q->mutex || !q->taken) {
        if (q->mutex) SDL_DestroyMutex(q->mutex);
        if (q->taken) SDL_DestroyCond(q->taken);
        delete q;
        return nullptr;
    }
    q->refs.store(1);
    return q;
}

void msgqueue_retain(MessageQueue* queue)
{
    if (queue) queue->refs.fetch_add(1);
}

void msgqueue_release(MessageQueue* queue)
{
    if (!queue || queue->refs.fetch_sub(1) != 1) return;
    MessageBuffer* b = queue->head;
    while (b) {
        MessageBuffer* next = b->next;
        b->next = nullptr;
        msgbuf_release(b);
        b = next;
    }
    SDL_DestroyCond(queue->taken);
    SDL_DestroyMutex(queue->mutex);
    delete queue;
}

void msgqueue_push(MessageQueue* queue, MessageBuffer* buffer)
{
    if (!queue || !buffer) return;
    buffer->next = nullptr;
    SDL_LockMutex(queue->mutex);
    if (queue->tail) queue->tail->next = buffer;
    else queue->head = buffer;
    queue->tail = buffer;
    queue->count.fetch_add(1);
    SDL_UnlockMutex(queue->mutex);
}

MessageBuffer* msgqueue_pop(MessageQueue* queue)
{
    if (!queue) return nullptr;
    SDL_LockMutex(queue->mutex);
    MessageBuffer* b = queue->head;
    if (b) {
        queue->head = b->next;
        if (!queue->head) queue->tail = nullptr;
        b->next = nullptr;
        queue->count.fetch_sub(1);
        if (queue->waiting.load() > 0) SDL_CondBroadcast(queue->taken);
    }
    SDL_UnlockMutex(queue->mutex);
    return b;
}

int msgqueue_count(const MessageQueue* queue)
{
    return queue ? queue->count.load() : 0;
}

bool msgqueue_wait_below(MessageQueue* queue, int limit)
{
    if (!queue || limit < 1) return false;
    bool blocked = false;
    SDL_LockMutex(queue->mutex);
    // The count only falls under this mutex (pop), and pop broadcasts under it: no wake-up is lost
    // between the test and the wait.
    while (queue->count.load() >= limit) {
        blocked = true;
        queue->waiting.fetch_add(1);
        SDL_CondWait(queue->taken, queue->mutex);
        queue->waiting.fetch_sub(1);
    }
    SDL_UnlockMutex(queue->mutex);
    return blocked;
}

int msgqueue_waiting(const MessageQueue* queue)
{
    return queue ? queue->waiting.load() : 0;
}
