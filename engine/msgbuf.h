// Message buffers: growable little-endian byte streams that carry render commands, event batches
// and HTTP messages between threads, a process-wide pool that recycles them, and thread-safe FIFO
// queues of buffers. Writers never fail loudly: a buffer that cannot grow (or is read past its
// end) becomes failed, refuses every later write, and its consumer drops it.
// Any thread; a single buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct mrb_value;  // script values (mruby); the value writers live in engine/msgbuf_values.cpp

struct MessageBuffer {
    uint8_t* data;        // owned, capacity bytes
    uint64_t read_pos;    // next byte to read
    uint64_t length;      // bytes written so far (the write position, always a multiple of 4)
    uint64_t capacity;    // 1024 for a new buffer, then doubled as needed
    int32_t failed;       // sticky: a failed growth or a bad read; cleared only by msgbuf_release
    MessageBuffer* next;  // link while pooled or queued, NULL otherwise
};

struct MessageQueue;  // mutex-guarded FIFO of buffers with an atomic count, a reference count and a
                      // condition a producer waits on until the consumer takes buffers

constexpr uint64_t MSGBUF_INITIAL_CAPACITY = 1024;
constexpr int32_t MSGBUF_POOL_MAX_BUFFERS = 8;                      // released buffers beyond these are freed
constexpr uint64_t MSGBUF_POOL_MAX_KEPT_CAPACITY = uint64_t(8) << 20;  // a larger buffer is freed when released

extern MessageBuffer* current_command_buffer;  // buffer receiving render commands during a simulation step; NULL otherwise

// Pool
bool msgbuf_pool_init();                   // empty pool; false when its mutex cannot be made
void msgbuf_pool_shutdown();               // frees every pooled buffer and the mutex
MessageBuffer* msgbuf_acquire();           // pooled buffer or a new 1024-byte one; NULL on allocation failure
void msgbuf_release(MessageBuffer* buffer);  // resets and pools the buffer (keeps its capacity), or frees it when the pool is full or it is oversized; NULL ignored
MessageBuffer* msgbuf_create();            // a new unpooled 1024-byte buffer; NULL on allocation failure
void msgbuf_destroy(MessageBuffer* buffer);  // frees a buffer outright (data, then record); NULL ignored

// Writers: true on success; false (nothing written) when NULL, failed or unable to grow
bool msgbuf_reserve(MessageBuffer* buffer, uint64_t n);                    // room for n more bytes
bool msgbuf_write_ptr(MessageBuffer* buffer, const void* pointer);         // 8-byte raw address
bool msgbuf_write_i32(MessageBuffer* buffer, int32_t value);               // 4 bytes
bool msgbuf_write_f32(MessageBuffer* buffer, float value);                 // 4 bytes
bool msgbuf_write_bytes(MessageBuffer* buffer, const void* bytes, uint64_t n);  // int32 n, bytes, NUL, pad to 4; NULL bytes writes -1
bool msgbuf_write_string(MessageBuffer* buffer, const char* text);         // bytes layout of strlen(text); NULL writes -1

// Script-value writers (Integer: low 32 bits; Float: truncated toward zero, saturating, NaN 0)
bool msgbuf_write_value_i32(MessageBuffer* buffer, mrb_value value);                     // non-number writes 0
bool msgbuf_write_value_i32_or(MessageBuffer* buffer, mrb_value value, int32_t fallback);  // non-number writes fallback
bool msgbuf_write_value_f32(MessageBuffer* buffer, mrb_value value);                     // non-number writes 0.0
bool msgbuf_write_value_f32_or(MessageBuffer* buffer, mrb_value value, float fallback);  // non-number writes fallback
bool msgbuf_write_value_string(MessageBuffer* buffer, mrb_value string_object);          // String's bytes (NULs kept); non-String writes -1
bool msgbuf_write_value_string_or(MessageBuffer* buffer, mrb_value string_object, const char* text);  // the String, else text (not NULL)

// Readers: the read position only moves forward; a short or malformed read sets failed
bool msgbuf_at_end(const MessageBuffer* buffer);         // true when NULL, fully read or failed
void* msgbuf_read_ptr(MessageBuffer* buffer);            // NULL on a short read
int32_t msgbuf_read_i32(MessageBuffer* buffer);          // 0 on a short read
float msgbuf_read_f32(MessageBuffer* buffer);            // 0.0 on a short read
const char* msgbuf_read_bytes(MessageBuffer* buffer, uint64_t* out_length);   // in place; NULL for a written -1, "" on failure
const char* msgbuf_read_string(MessageBuffer* buffer, uint64_t* out_length);  // same as msgbuf_read_bytes

// Queues
MessageQueue* msgqueue_create();                              // reference count 1; NULL on failure
void msgqueue_retain(MessageQueue* queue);                    // reference count +1
void msgqueue_release(MessageQueue* queue);                   // -1; the last release pools queued buffers and frees the queue
void msgqueue_push(MessageQueue* queue, MessageBuffer* buffer);  // append at the tail; NULL queue or buffer ignored
MessageBuffer* msgqueue_pop(MessageQueue* queue);             // oldest buffer or NULL
int msgqueue_count(const MessageQueue* queue);                // atomic count (a polling hint); 0 for NULL
bool msgqueue_wait_below(MessageQueue* queue, int limit);     // blocks while the queue holds limit or more buffers, until pops
                                                              // bring it below; true when it blocked; limit < 1 or NULL: no wait
int msgqueue_waiting(const MessageQueue* queue);              // threads blocked in msgqueue_wait_below now (atomic hint); 0 for NULL
