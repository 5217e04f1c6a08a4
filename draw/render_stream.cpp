// Render command stream: record writers and the structural reader over MessageBuffer.
// Writers run on the simulation thread (the main thread at start-up); the reader on the main
// thread after the buffer was handed over. Every writer sizes its whole record first and reserves
// it, so a record is either written whole or not at all.
#include "draw/render_stream.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/msgbuf.h"

// Each slot is a texture-scale enum given in percent; rstream_texture_scale_factor finds a value
// here and divides it by 100, so 175 becomes 1.75, and any value not listed falls through to the
// caller's fallback.
const int32_t kTextureScales[TEXTURE_SCALE_SLOTS] = {100, 125, 150, 175, 200, 250, 300, 400};

namespace {

// Longest string whose length, NUL and padding still fit the int32 length word.
constexpr int64_t kMaxStringLength = INT32_MAX - 8;

// Accumulates the byte size of a record; a string too long for the stream makes it inexpressible.
struct RecordSize {
    // The byte total that begin_record later hands to msgbuf_reserve for the whole record, opcode
    // word included.
    uint64_t bytes = 0;
    // Cleared by str() when a string cannot be expressed in the stream; begin_record then refuses
    // the record, so nothing of it is written.
    bool valid = true;

    // Each field word is four bytes, so word(13) adds 52 bytes, as for the opcode and twelve
    // fields of a rect record.
    void word(int n = 1) { bytes += 4u * static_cast<uint64_t>(n); }
    void str(const RenderStr& s) {
        // A null string costs only its length word; get_sprite_whole reads a length of -1 in that
        // position as no string.
        if (s.data == nullptr) {
            bytes += 4;
            return;
        }
        // A negative length, or one whose NUL and padding would push the length past the int32
        // word, makes the whole record inexpressible rather than writing a truncated field.
        if (s.length < 0 || s.length > kMaxStringLength) {
            valid = false;
            return;
        }
        // A present string is a length word followed by its bytes, a NUL and padding to a multiple
        // of four. A length of 5 costs 4 + ((5+1+3) & ~3) = 12 bytes, and a length of 3 costs 4 +
        // 4 = 8.
        bytes += 4 + ((static_cast<uint64_t>(s.length) + 1 + 3) & ~uint64_t{3});
    }
};

// Reserves the whole record; after this no field write can fail for want of room.
// Byte count of a w x h pixel array, or -1 when w or h is negative or the pixels could not fit one
// string field (bounded before multiplying, so no size overflows).
int64_t pixel_array_bytes(int32_t w, int32_t h) {
    // Negative sizes cannot describe any array, so both the writer and the reader's size check
    // reject them.
    if (w < 0 || h < 0) return -1;
    // An empty array has no pixels, and returning early also keeps the division below from
    // dividing by zero.
    if (w == 0 || h == 0) return 0;
    // Dividing instead of multiplying keeps w*h*4 within kMaxStringLength. For w = 1000 the limit
    // on h is (INT32_MAX - 8) / 4 / 1000 = 536870, so 1000 x 1000 passes and yields 4,000,000
    // bytes.
    if (static_cast<int64_t>(h) > kMaxStringLength / 4 / w) return -1;
    return static_cast<int64_t>(w) * h * 4;
}

// Reserves the whole record in one step, after which no field write can fail for want of room.
// Every writer returns false and writes nothing when this refuses: a null buffer, a buffer that
// has already failed, or a size marked invalid.
bool begin_record(MessageBuffer* buffer, const RecordSize& size) {
    if (buffer == nullptr || buffer->failed || !size.valid) return false;
    return msgbuf_reserve(buffer, size.bytes);
}

// Field writes land in room begin_record reserved, so the common case is a plain store; the
// checked writer still takes anything else. The stream is little-endian, like the host.
static_assert(std::endian::native == std::endian::little, "the render command stream is little-endian");

// Writes one four-byte field. When room was reserved, this is a plain store. Otherwise it goes
// through the msgbuf writer that matches T, which grows the buffer or marks it failed.
template <typename T>
inline void put_word(MessageBuffer* buffer, T v) {
    static_assert(sizeof(T) == 4);
    // The failed check matters as well as the room: once a buffer has failed, even a store that
    // would fit goes through the checked writer, so nothing is stored after a failure.
    if (!buffer->failed && buffer->capacity - buffer->length >= 4) {
        std::memcpy(buffer->data + buffer->length, &v, 4);
        buffer->length += 4;
    } else if constexpr (std::is_same_v<T, float>) {
        msgbuf_write_f32(buffer, v);
    } else {
        msgbuf_write_i32(buffer, v);
    }
}

void put_i(MessageBuffer* buffer, int32_t v) { put_word(buffer, v); }
void put_f(MessageBuffer* buffer, float v) { put_word(buffer, v); }
void put_s(MessageBuffer* buffer, const RenderStr& s) {
    // The length is used only when data is set, so a null string reaches msgbuf_write_bytes as a
    // null pointer with length 0.
    msgbuf_write_bytes(buffer, s.data, s.data ? static_cast<uint64_t>(s.length) : 0);
}

// A sprite record's fields after the path are RenderSprite's members from x on, in order, all
// four bytes wide: they travel as one block.
constexpr size_t kSpriteBlockBytes = 29 * 4;
// scale_quality_enum is the 29th word of the block, 28 * 4 = 112 bytes after x. The sprite writer
// and both sprite readers copy RenderSprite's memory directly, so the build fails if a member is
// inserted, reordered or padded.
static_assert(offsetof(RenderSprite, scale_quality_enum) - offsetof(RenderSprite, x) == kSpriteBlockBytes - 4,
              "RenderSprite's fixed fields must stay in record order, without padding");

// Stores a block into room begin_record reserved; word by word through the checked writer otherwise.
void put_block(MessageBuffer* buffer, const void* block, size_t bytes) {
    // This is the same room test as in put_word, applied to the whole block: a reserved sprite
    // record takes a single memcpy.
    if (!buffer->failed && buffer->capacity - buffer->length >= bytes) {
        std::memcpy(buffer->data + buffer->length, block, bytes);
        buffer->length += bytes;
        return;
    }
    // Without reserved room, each word goes through put_word in turn, so the block fails exactly
    // as the field-by-field writers would.
    for (size_t k = 0; k < bytes; k += 4) {
        int32_t word;
        std::memcpy(&word, static_cast<const uint8_t*>(block) + k, 4);
        put_word(buffer, word);
    }
}

// Reads a block when the buffer holds it whole; false (nothing read) otherwise.
bool get_block(MessageBuffer* buffer, void* block, size_t bytes) {
    // read_pos is compared with length before subtracting, because the unsigned difference would
    // wrap if read_pos ever passed length.
    if (buffer->failed || buffer->read_pos > buffer->length || buffer->length - buffer->read_pos < bytes) return false;
    std::memcpy(block, buffer->data + buffer->read_pos, bytes);
    buffer->read_pos += bytes;
    return true;
}

// A sprite record's path and fixed block in one bounds check, when the buffer holds both whole;
// false (nothing read) otherwise, and the checked readers take the record. The string reads as
// msgbuf_read_bytes reads it: -1 is no path, and the NUL after the bytes is written again.
bool get_sprite_whole(MessageBuffer* buffer, RenderSprite* s) {
    // The path's length word must be readable before the block's position can be computed, which
    // is why the first check asks for four bytes.
    const uint64_t pos = buffer->read_pos, length = buffer->length;
    if (buffer->failed || pos > length || length - pos < 4) return false;
    uint8_t* at = buffer->data + pos;
    int32_t n;
    std::memcpy(&n, at, 4);
    // A length below -1 cannot come from any writer here; it is left to the checked readers, which
    // reject it.
    if (n < -1) return false;
    // Every record is whole words, so read_pos is a multiple of four and rounding the absolute
    // offset matches the writer's padding. At pos 100 with n = 5, block = (100 + 4 + 5 + 1 + 3) &
    // ~3 = 112, which is 100 plus the 12 bytes RecordSize counts.
    const uint64_t block = n == -1 ? pos + 4 : (pos + 4 + static_cast<uint64_t>(n) + 1 + 3) & ~uint64_t{3};
    if (block > length || length - block < kSpriteBlockBytes) return false;
    if (n == -1) {
        s->path = RenderStr{nullptr, 0};
    } else {
        // The NUL is stored into the buffer itself, so the buffer's data must be writable while it
        // is read.
        at[4 + n] = '\0';
        s->path = RenderStr{reinterpret_cast<const char*>(at + 4), n};
    }
    // One copy fills x through scale_quality_enum, relying on the layout that the static_assert
    // above holds fixed.
    std::memcpy(&s->x, buffer->data + block, kSpriteBlockBytes);
    buffer->read_pos = block + kSpriteBlockBytes;
    return true;
}

// msgbuf_at_end and msgbuf_read_i32 for the opcode loop of a pass, without a call while four
// bytes remain; a short word goes to the checked reader, which marks the buffer failed.
inline bool at_end(const MessageBuffer* buffer) { return buffer->failed || buffer->read_pos >= buffer->length; }
inline int32_t get_op(MessageBuffer* buffer) {
    // This is the same guard against wrapping as in get_block. The fast path needs four whole
    // bytes, and anything shorter falls to msgbuf_read_i32.
    if (buffer->read_pos <= buffer->length && buffer->length - buffer->read_pos >= 4) {
        int32_t op;
        std::memcpy(&op, buffer->data + buffer->read_pos, 4);
        buffer->read_pos += 4;
        return op;
    }
    return msgbuf_read_i32(buffer);
}

RenderStr get_s(MessageBuffer* buffer) {
    // When msgbuf_read_bytes yields no data, the length is forced to 0 below, so a missing string
    // always reads as {nullptr, 0}.
    uint64_t length = 0;
    const char* data = msgbuf_read_bytes(buffer, &length);
    return RenderStr{data, data ? static_cast<int64_t>(length) : 0};
}
int32_t get_i(MessageBuffer* buffer) { return msgbuf_read_i32(buffer); }
float get_f(MessageBuffer* buffer) { return msgbuf_read_f32(buffer); }

// These are opcodes whose only field is one string. The writer uses this list to refuse any other
// op, and rstream_read_fields uses it to choose the field layout.
bool is_text_op(int32_t op) {
    return op == RENDER_OP_UNLOAD_SPRITE || op == RENDER_OP_OPEN_URL || op == RENDER_OP_SET_SYSTEM_CURSOR ||
           op == RENDER_OP_WINDOW_TITLE;
}
// These are opcodes with a single int32 field. rstream_write_value_op accepts only these, and the
// reader fills rec->value from them.
bool is_value_op(int32_t op) {
    return op == RENDER_OP_SHOW_CURSOR || op == RENDER_OP_FULLSCREEN || op == RENDER_OP_MOUSE_GRAB ||
           op == RENDER_OP_SCALE_QUALITY || op == RENDER_OP_HD_MAX_SCALE;
}
// These are opcodes with two int32 fields, read into rec->pair.
bool is_pair_op(int32_t op) { return op == RENDER_OP_WINDOW_SIZE || op == RENDER_OP_WINDOW_POSITION; }
// These are opcodes with no fields. rstream_write_op accepts only these, and rstream_read_fields
// accepts them without reading anything.
bool is_bare_op(int32_t op) {
    switch (op) {
        case RENDER_OP_NOP:
        case RENDER_OP_END_PASS:
        case RENDER_OP_NEXT_DISPLAY:
        case RENDER_OP_MAXIMIZE_WINDOW:
        case RENDER_OP_TOGGLE_ORIENTATION:
        case RENDER_OP_HD_LETTERBOX:
        case RENDER_OP_TOGGLE_ORIENTATION_NO_RESIZE:
        case RENDER_OP_RAISE_WINDOW:
            return true;
        default:
            return false;
    }
}

// Opcodes the top level executes with their fields (everything else there ends the buffer).
bool is_top_level_command(int32_t op) {
    // Primitive opcodes fall outside this test: the range excludes TRIANGLE, and SOLID through
    // BORDER are matched only by rstream_op_is_primitive. So at top level a primitive ends the
    // buffer, as do END_PASS and values at or past RENDER_OP_COUNT.
    return op == RENDER_OP_SCREENSHOT || op == RENDER_OP_SET_GRID ||
           (op >= RENDER_OP_UNLOAD_SPRITE && op < RENDER_OP_COUNT && op != RENDER_OP_TRIANGLE);
}

// This must count the same fields in the same order as put_a11y_node: four strings, then four
// float words.
void a11y_node_size(RecordSize& size, const RenderA11yNode& node) {
    size.str(node.id);
    size.str(node.text);
    size.str(node.trait);
    size.str(node.notification_target);
    size.word(4);
}

// The field order here must match rstream_read_a11y_node, which reads it back.
void put_a11y_node(MessageBuffer* buffer, const RenderA11yNode& node) {
    put_s(buffer, node.id);
    put_s(buffer, node.text);
    put_s(buffer, node.trait);
    put_s(buffer, node.notification_target);
    put_f(buffer, node.x);
    put_f(buffer, node.y);
    put_f(buffer, node.w);
    put_f(buffer, node.h);
}

// After this, every rstream_reader_next returns STOP at once and rstream_read_a11y_node refuses,
// because each of the reader's progress counters is cleared.
void stop(RenderStreamReader* reader) {
    reader->stopped = 1;
    reader->in_pass = 0;
    reader->in_batch = 0;
    reader->a11y_left = 0;
}

}  // namespace

// ---- Writers ----

void rstream_write_header(MessageBuffer* buffer) {
    // The header is two words. The first is a placeholder that rstream_set_stamp overwrites, and
    // rstream_reader_begin reads it as the stamp and discards the second.
    RecordSize size;
    size.word(2);
    if (!begin_record(buffer, size)) return;
    put_i(buffer, 0);
    put_i(buffer, 1);
}

void rstream_set_stamp(MessageBuffer* buffer, int32_t milliseconds) {
    // A buffer shorter than eight bytes holds no header yet, so there is nothing to stamp.
    if (buffer == nullptr || buffer->length < 8) return;
    std::memcpy(buffer->data, &milliseconds, 4);  // little-endian host
}

bool rstream_write_op(MessageBuffer* buffer, int32_t op) {
    // Opcodes that carry fields are refused, so a bare record can never leave the reader expecting
    // fields that are not there.
    if (!is_bare_op(op)) return false;
    RecordSize size;
    size.word();
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, op);
    return true;
}

bool rstream_write_rect(MessageBuffer* buffer, int32_t op, const RenderRect& rect) {
    // Only the two rectangle opcodes share this layout of the opcode plus twelve fields.
    if (op != RENDER_OP_SOLID && op != RENDER_OP_BORDER) return false;
    RecordSize size;
    size.word(13);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, op);
    put_f(buffer, rect.x);
    put_f(buffer, rect.y);
    put_f(buffer, rect.z);
    put_f(buffer, rect.w);
    put_f(buffer, rect.h);
    put_i(buffer, rect.r);
    put_i(buffer, rect.g);
    put_i(buffer, rect.b);
    put_i(buffer, rect.a);
    put_i(buffer, rect.blendmode_enum);
    put_f(buffer, rect.anchor_x);
    put_f(buffer, rect.anchor_y);
    return true;
}

// The record is the opcode word, the path string and the fixed 29-word block.
bool rstream_write_sprite(MessageBuffer* buffer, const RenderSprite& s) {
    RecordSize size;
    size.word();
    size.str(s.path);
    size.word(kSpriteBlockBytes / 4);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_SPRITE);
    put_s(buffer, s.path);
    put_block(buffer, &s.x, kSpriteBlockBytes);
    return true;
}

bool rstream_write_label(MessageBuffer* buffer, const RenderLabel& l) {
    RecordSize size;
    // Four words hold the opcode plus x, y and z. The thirteen words after the two strings are the
    // remaining fields.
    size.word(4);
    size.str(l.text);
    size.str(l.font);
    size.word(13);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_LABEL);
    put_f(buffer, l.x);
    put_f(buffer, l.y);
    put_f(buffer, l.z);
    put_s(buffer, l.text);
    put_s(buffer, l.font);
    put_f(buffer, l.size_enum);
    put_i(buffer, l.alignment_enum);
    put_i(buffer, l.r);
    put_i(buffer, l.g);
    put_i(buffer, l.b);
    put_i(buffer, l.a);
    put_i(buffer, l.vertical_alignment_enum);
    put_i(buffer, l.blendmode_enum);
    put_f(buffer, l.size_px);
    put_i(buffer, l.anchor_x_given);
    put_f(buffer, l.anchor_x);
    put_i(buffer, l.anchor_y_given);
    put_f(buffer, l.anchor_y);
    return true;
}

bool rstream_write_line(MessageBuffer* buffer, const RenderLine& l) {
    RecordSize size;
    // The eleven words are the opcode plus ten fields; a line record has no z2 or anchors.
    size.word(11);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_LINE);
    put_f(buffer, l.x);
    put_f(buffer, l.y);
    put_f(buffer, l.z);
    put_f(buffer, l.x2);
    put_f(buffer, l.y2);
    put_i(buffer, l.r);
    put_i(buffer, l.g);
    put_i(buffer, l.b);
    put_i(buffer, l.a);
    put_i(buffer, l.blendmode_enum);
    return true;
}

bool rstream_write_triangle(MessageBuffer* buffer, const RenderTriangle& t) {
    RecordSize size;
    // Fourteen words are the opcode, nine coordinates and four colour channels. The sixteen after
    // the path are the six source coordinates, the two enums and eight colour channels.
    size.word(14);
    size.str(t.path);
    size.word(16);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_TRIANGLE);
    put_f(buffer, t.x);
    put_f(buffer, t.y);
    put_f(buffer, t.z);
    put_f(buffer, t.x2);
    put_f(buffer, t.y2);
    put_f(buffer, t.z2);
    put_f(buffer, t.x3);
    put_f(buffer, t.y3);
    put_f(buffer, t.z3);
    put_i(buffer, t.r);
    put_i(buffer, t.g);
    put_i(buffer, t.b);
    put_i(buffer, t.a);
    put_s(buffer, t.path);
    put_f(buffer, t.source_x);
    put_f(buffer, t.source_y);
    put_f(buffer, t.source_x2);
    put_f(buffer, t.source_y2);
    put_f(buffer, t.source_x3);
    put_f(buffer, t.source_y3);
    put_i(buffer, t.blendmode_enum);
    put_i(buffer, t.texture_scale_enum);
    put_i(buffer, t.r2);
    put_i(buffer, t.g2);
    put_i(buffer, t.b2);
    put_i(buffer, t.a2);
    put_i(buffer, t.r3);
    put_i(buffer, t.g3);
    put_i(buffer, t.b3);
    put_i(buffer, t.a3);
    return true;
}

// The count and capture flag travel right after the opcode. The reader's top-level loop takes them
// itself, which is why rstream_read_fields refuses this opcode.
bool rstream_write_draw_passes(MessageBuffer* buffer, int32_t pass_count, int32_t capture) {
    RecordSize size;
    size.word(3);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_DRAW_PASSES);
    put_i(buffer, pass_count);
    put_i(buffer, capture);
    return true;
}

// A pass header has no opcode of its own. The reader expects one by position, after the
// DRAW_PASSES record or after the previous pass's END_PASS, while passes remain in the batch.
bool rstream_write_pass_header(MessageBuffer* buffer, const RenderPassHeader& p) {
    RecordSize size;
    size.word(4);
    size.str(p.target);
    size.word(4);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, p.r);
    put_i(buffer, p.g);
    put_i(buffer, p.b);
    put_i(buffer, p.a);
    put_s(buffer, p.target);
    put_i(buffer, p.w);
    put_i(buffer, p.h);
    put_i(buffer, p.transient);
    put_i(buffer, p.clear);
    return true;
}

// END_PASS carries no fields, so the bare-op writer serves it.
bool rstream_write_end_pass(MessageBuffer* buffer) { return rstream_write_op(buffer, RENDER_OP_END_PASS); }

// The record is the opcode word, the path string and nine field words.
bool rstream_write_screenshot(MessageBuffer* buffer, const RenderScreenshot& s) {
    RecordSize size;
    size.word();
    size.str(s.path);
    size.word(9);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_SCREENSHOT);
    put_s(buffer, s.path);
    put_f(buffer, s.x);
    put_f(buffer, s.y);
    put_f(buffer, s.w);
    put_f(buffer, s.h);
    put_i(buffer, s.tolerance);
    put_i(buffer, s.r);
    put_i(buffer, s.g);
    put_i(buffer, s.b);
    put_i(buffer, s.a);
    return true;
}

bool rstream_write_set_grid(MessageBuffer* buffer, const RenderSetGrid& g) {
    RecordSize size;
    size.word(4);
    if (!begin_record(buffer, size)) return false;
    // Three fields follow the opcode, which makes the four reserved words.
    put_i(buffer, RENDER_OP_SET_GRID);
    put_f(buffer, g.origin_x);
    put_f(buffer, g.origin_y);
    put_i(buffer, g.y_direction);
    return true;
}

bool rstream_write_window_scale(MessageBuffer* buffer, const RenderWindowScale& s) {
    RecordSize size;
    size.word(4);
    if (!begin_record(buffer, size)) return false;
    // The scale travels as a float; the two aspect values travel as ints.
    put_i(buffer, RENDER_OP_WINDOW_SCALE);
    put_f(buffer, s.scale);
    put_i(buffer, s.aspect_w);
    put_i(buffer, s.aspect_h);
    return true;
}

bool rstream_write_set_cursor(MessageBuffer* buffer, const RenderSetCursor& c) {
    RecordSize size;
    size.word();
    size.str(c.path);
    size.word(2);
    if (!begin_record(buffer, size)) return false;
    // The hot-spot coordinates follow the path, as two words after the string.
    put_i(buffer, RENDER_OP_SET_CURSOR);
    put_s(buffer, c.path);
    put_i(buffer, c.hot_x);
    put_i(buffer, c.hot_y);
    return true;
}

bool rstream_write_pixel_array(MessageBuffer* buffer, const RenderPixelArray& p) {
    const int64_t pixel_bytes = pixel_array_bytes(p.w, p.h);
    if (pixel_bytes < 0) return false;
    // A non-empty array needs its pixels. A zero-sized one may have none.
    if (pixel_bytes > 0 && p.pixels == nullptr) return false;
    // With no pixels, the empty literal still gives the blob a non-null pointer, so it is written
    // as a zero-length string. The reader's fits check requires blob.data to be non-null even when
    // w*h*4 is 0.
    const RenderStr blob{reinterpret_cast<const char*>(p.pixels ? p.pixels : reinterpret_cast<const uint8_t*>("")),
                         pixel_bytes};
    RecordSize size;
    size.word();
    size.str(p.name);
    size.word(2);
    // The pixels go as one string field, which is why pixel_array_bytes caps them at
    // kMaxStringLength.
    size.str(blob);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_UPLOAD_PIXEL_ARRAY);
    put_s(buffer, p.name);
    put_i(buffer, p.w);
    put_i(buffer, p.h);
    put_s(buffer, blob);
    return true;
}

bool rstream_write_text_op(MessageBuffer* buffer, int32_t op, RenderStr text) {
    // Opcodes outside the text list are refused before any room is reserved.
    if (!is_text_op(op)) return false;
    RecordSize size;
    size.word();
    size.str(text);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, op);
    put_s(buffer, text);
    return true;
}

bool rstream_write_value_op(MessageBuffer* buffer, int32_t op, int32_t value) {
    // Opcodes outside the value list are refused before any room is reserved.
    if (!is_value_op(op)) return false;
    RecordSize size;
    size.word(2);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, op);
    put_i(buffer, value);
    return true;
}

bool rstream_write_pair_op(MessageBuffer* buffer, int32_t op, int32_t first, int32_t second) {
    // Opcodes outside the pair list are refused before any room is reserved.
    if (!is_pair_op(op)) return false;
    RecordSize size;
    size.word(3);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, op);
    put_i(buffer, first);
    put_i(buffer, second);
    return true;
}

bool rstream_write_a11y_nodes(MessageBuffer* buffer, const RenderA11yNode* nodes, int32_t count) {
    // A negative count, or a positive count with no node array, is refused before any sizing.
    if (count < 0 || (count > 0 && nodes == nullptr)) return false;
    RecordSize size;
    size.word(2);
    // Every node is sized before anything is reserved, so one unwritable string drops the whole
    // record rather than leaving a count that disagrees with the nodes written.
    for (int32_t i = 0; i < count; ++i) a11y_node_size(size, nodes[i]);
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_A11Y_NODES);
    put_i(buffer, count);
    for (int32_t i = 0; i < count; ++i) put_a11y_node(buffer, nodes[i]);
    return true;
}

// UINT64_MAX marks a node with a string the stream cannot hold; rstream_write_a11y_begin refuses
// that value.
uint64_t rstream_a11y_node_size(const RenderA11yNode& node) {
    RecordSize size;
    a11y_node_size(size, node);
    return size.valid ? size.bytes : UINT64_MAX;
}

// This writes the record in parts. The caller sums rstream_a11y_node_size over its nodes, passes
// that total here so the room is reserved up front, and then calls rstream_write_a11y_node exactly
// count times. The reader trusts the count word.
bool rstream_write_a11y_begin(MessageBuffer* buffer, int32_t count, uint64_t node_bytes) {
    if (count < 0 || node_bytes == UINT64_MAX) return false;
    RecordSize size;
    size.word(2);
    size.bytes += node_bytes;
    if (!begin_record(buffer, size)) return false;
    put_i(buffer, RENDER_OP_A11Y_NODES);
    put_i(buffer, count);
    return true;
}

// This is one node of a record that rstream_write_a11y_begin opened. Its size is checked again, so
// a node that cannot be written returns false.
bool rstream_write_a11y_node(MessageBuffer* buffer, const RenderA11yNode& node) {
    RecordSize size;
    a11y_node_size(size, node);
    if (!begin_record(buffer, size)) return false;
    put_a11y_node(buffer, node);
    return true;
}

// ---- Reader ----

bool rstream_op_is_primitive(int32_t op) {
    // These are the only opcodes a pass body yields as primitives; any other word inside a pass is
    // skipped.
    return (op >= RENDER_OP_SOLID && op <= RENDER_OP_BORDER) || op == RENDER_OP_TRIANGLE;
}

// A texture_scale_enum of 250 yields 2.5, while 120 matches no slot and yields other.
float rstream_texture_scale_factor(int32_t texture_scale_enum, float other) {
    for (int32_t scale : kTextureScales) {
        if (scale == texture_scale_enum) return static_cast<float>(scale) / 100.0f;
    }
    return other;
}

int32_t rstream_blend_mode(int32_t blendmode_enum) {
    // Values outside NONE through MULTIPLY fall back to BLEND_MODE_ALPHA.
    return (blendmode_enum >= BLEND_MODE_NONE && blendmode_enum <= BLEND_MODE_MULTIPLY) ? blendmode_enum
                                                                                        : BLEND_MODE_ALPHA;
}

bool rstream_read_pass_header(MessageBuffer* buffer, RenderPassHeader* p) {
    // The fields are read in the order rstream_write_pass_header wrote them. The buffer's failed
    // flag is checked once at the end, after all nine reads.
    p->r = get_i(buffer);
    p->g = get_i(buffer);
    p->b = get_i(buffer);
    p->a = get_i(buffer);
    p->target = get_s(buffer);
    p->w = get_i(buffer);
    p->h = get_i(buffer);
    p->transient = get_i(buffer);
    p->clear = get_i(buffer);
    return buffer != nullptr && !buffer->failed;
}

bool rstream_read_fields(MessageBuffer* buffer, int32_t op, RenderRecord* rec) {
    // A buffer that has already failed is refused before anything is cleared, so rec keeps its
    // previous contents.
    if (buffer == nullptr || buffer->failed) return false;
    // A sprite record sets every member of RenderSprite, on every path below; the rest of the
    // union is no part of it, so the hot record skips clearing all of it.
    if (op != RENDER_OP_SPRITE) std::memset(rec, 0, sizeof *rec);
    // op is recorded before the switch, so callers can pick the union member that matches.
    rec->op = op;
    switch (op) {
        case RENDER_OP_SOLID:
        case RENDER_OP_BORDER: {
            RenderRect& r = rec->rect;
            r.x = get_f(buffer);
            r.y = get_f(buffer);
            r.z = get_f(buffer);
            r.w = get_f(buffer);
            r.h = get_f(buffer);
            r.r = get_i(buffer);
            r.g = get_i(buffer);
            r.b = get_i(buffer);
            r.a = get_i(buffer);
            r.blendmode_enum = get_i(buffer);
            r.anchor_x = get_f(buffer);
            r.anchor_y = get_f(buffer);
            break;
        }
        case RENDER_OP_SPRITE: {
            RenderSprite& s = rec->sprite;
            // The fast path reads the path and block under one bounds check. When it declines, the
            // path is read alone, then the block is tried as a unit, and finally each field is
            // read separately.
            if (get_sprite_whole(buffer, &s)) break;
            s.path = get_s(buffer);
            // This reads the block where the path read succeeded but get_sprite_whole declined,
            // such as a negative length the checked string reader accepted.
            if (get_block(buffer, &s.x, kSpriteBlockBytes)) break;
            // Too short for the block: field by field, failing as each reader fails.
            s.x = get_f(buffer);
            s.y = get_f(buffer);
            s.z = get_f(buffer);
            s.w = get_f(buffer);
            s.h = get_f(buffer);
            s.reserved1 = get_f(buffer);
            s.reserved2 = get_f(buffer);
            s.angle = get_f(buffer);
            s.r = get_i(buffer);
            s.g = get_i(buffer);
            s.b = get_i(buffer);
            s.a = get_i(buffer);
            s.tile_x = get_f(buffer);
            s.tile_y = get_f(buffer);
            s.tile_w = get_f(buffer);
            s.tile_h = get_f(buffer);
            s.source_x = get_f(buffer);
            s.source_y = get_f(buffer);
            s.source_w = get_f(buffer);
            s.source_h = get_f(buffer);
            s.flip_horizontally = get_i(buffer);
            s.flip_vertically = get_i(buffer);
            s.angle_anchor_x = get_f(buffer);
            s.angle_anchor_y = get_f(buffer);
            s.blendmode_enum = get_i(buffer);
            s.texture_scale_enum = get_i(buffer);
            s.anchor_x = get_f(buffer);
            s.anchor_y = get_f(buffer);
            s.scale_quality_enum = get_i(buffer);
            break;
        }
        case RENDER_OP_LABEL: {
            RenderLabel& l = rec->label;
            l.x = get_f(buffer);
            l.y = get_f(buffer);
            l.z = get_f(buffer);
            l.text = get_s(buffer);
            l.font = get_s(buffer);
            l.size_enum = get_f(buffer);
            l.alignment_enum = get_i(buffer);
            l.r = get_i(buffer);
            l.g = get_i(buffer);
            l.b = get_i(buffer);
            l.a = get_i(buffer);
            l.vertical_alignment_enum = get_i(buffer);
            l.blendmode_enum = get_i(buffer);
            l.size_px = get_f(buffer);
            l.anchor_x_given = get_i(buffer);
            l.anchor_x = get_f(buffer);
            l.anchor_y_given = get_i(buffer);
            l.anchor_y = get_f(buffer);
            break;
        }
        case RENDER_OP_LINE: {
            RenderLine& l = rec->line;
            l.x = get_f(buffer);
            l.y = get_f(buffer);
            l.z = get_f(buffer);
            l.x2 = get_f(buffer);
            l.y2 = get_f(buffer);
            l.r = get_i(buffer);
            l.g = get_i(buffer);
            l.b = get_i(buffer);
            l.a = get_i(buffer);
            l.blendmode_enum = get_i(buffer);
            break;
        }
        case RENDER_OP_TRIANGLE: {
            RenderTriangle& t = rec->triangle;
            t.x = get_f(buffer);
            t.y = get_f(buffer);
            t.z = get_f(buffer);
            t.x2 = get_f(buffer);
            t.y2 = get_f(buffer);
            t.z2 = get_f(buffer);
            t.x3 = get_f(buffer);
            t.y3 = get_f(buffer);
            t.z3 = get_f(buffer);
            t.r = get_i(buffer);
            t.g = get_i(buffer);
            t.b = get_i(buffer);
            t.a = get_i(buffer);
            t.path = get_s(buffer);
            t.source_x = get_f(buffer);
            t.source_y = get_f(buffer);
            t.source_x2 = get_f(buffer);
            t.source_y2 = get_f(buffer);
            t.source_x3 = get_f(buffer);
            t.source_y3 = get_f(buffer);
            t.blendmode_enum = get_i(buffer);
            t.texture_scale_enum = get_i(buffer);
            t.r2 = get_i(buffer);
            t.g2 = get_i(buffer);
            t.b2 = get_i(buffer);
            t.a2 = get_i(buffer);
            t.r3 = get_i(buffer);
            t.g3 = get_i(buffer);
            t.b3 = get_i(buffer);
            t.a3 = get_i(buffer);
            break;
        }
        case RENDER_OP_SCREENSHOT: {
            RenderScreenshot& s = rec->screenshot;
            s.path = get_s(buffer);
            s.x = get_f(buffer);
            s.y = get_f(buffer);
            s.w = get_f(buffer);
            s.h = get_f(buffer);
            s.tolerance = get_i(buffer);
            s.r = get_i(buffer);
            s.g = get_i(buffer);
            s.b = get_i(buffer);
            s.a = get_i(buffer);
            break;
        }
        case RENDER_OP_SET_GRID:
            rec->set_grid.origin_x = get_f(buffer);
            rec->set_grid.origin_y = get_f(buffer);
            rec->set_grid.y_direction = get_i(buffer);
            break;
        case RENDER_OP_WINDOW_SCALE:
            rec->window_scale.scale = get_f(buffer);
            rec->window_scale.aspect_w = get_i(buffer);
            rec->window_scale.aspect_h = get_i(buffer);
            break;
        case RENDER_OP_SET_CURSOR:
            rec->set_cursor.path = get_s(buffer);
            rec->set_cursor.hot_x = get_i(buffer);
            rec->set_cursor.hot_y = get_i(buffer);
            break;
        case RENDER_OP_UPLOAD_PIXEL_ARRAY: {
            RenderPixelArray& p = rec->pixel_array;
            p.name = get_s(buffer);
            p.w = get_i(buffer);
            p.h = get_i(buffer);
            // The blob is read even when it will be dropped, so read_pos moves past the record
            // either way.
            const RenderStr blob = get_s(buffer);
            // The executor reads exactly w*h*4 bytes. A blob of any other size is still a whole
            // string field, so only this record is dropped (pixels NULL) and reading goes on.
            const int64_t expected = pixel_array_bytes(p.w, p.h);
            const bool fits = blob.data != nullptr && expected >= 0 && blob.length == expected;
            p.pixels = fits ? reinterpret_cast<const uint8_t*>(blob.data) : nullptr;
            break;
        }
        case RENDER_OP_A11Y_NODES:
            // Only the count is read here. rstream_reader_next keeps it in a11y_left, and the
            // nodes are read one at a time by rstream_read_a11y_node.
            rec->a11y_count = get_i(buffer);
            break;
        case RENDER_OP_DRAW_PASSES:
            // Its two words belong to the batch; rstream_reader_next reads them.
            return false;
        default:
            if (is_text_op(op)) {
                rec->text = get_s(buffer);
            } else if (is_value_op(op)) {
                rec->value = get_i(buffer);
            } else if (is_pair_op(op)) {
                rec->pair.first = get_i(buffer);
                rec->pair.second = get_i(buffer);
            } else if (!is_bare_op(op)) {
                // An opcode that fits no known layout returns false. Both callers then stop the
                // reader, since the size of its fields is unknown.
                return false;
            }
            break;
    }
    // A field read that ran off the end marks the buffer failed, and the record is reported as
    // unreadable.
    return !buffer->failed;
}

bool rstream_reader_begin(RenderStreamReader* reader, MessageBuffer* buffer) {
    // The reader is zeroed first, so a stopped reader never carries counters over from an earlier
    // buffer.
    std::memset(reader, 0, sizeof *reader);
    reader->buffer = buffer;
    if (buffer == nullptr || buffer->failed) {
        stop(reader);
        return false;
    }
    // The first header word is the stamp that rstream_set_stamp wrote.
    reader->stamp = get_i(buffer);
    get_i(buffer);  // the second header word carries nothing a reader needs
    if (buffer->failed) {
        stop(reader);
        return false;
    }
    return true;
}

bool rstream_read_a11y_node(RenderStreamReader* reader, RenderA11yNode* node) {
    // A node is read only while the last A11Y_NODES record still has nodes left, so a caller
    // cannot read past the count.
    if (reader->stopped || reader->a11y_left <= 0) return false;
    MessageBuffer* buffer = reader->buffer;
    node->id = get_s(buffer);
    node->text = get_s(buffer);
    node->trait = get_s(buffer);
    node->notification_target = get_s(buffer);
    node->x = get_f(buffer);
    node->y = get_f(buffer);
    node->w = get_f(buffer);
    node->h = get_f(buffer);
    // A short node stops the whole reader, because the position of the next opcode is then
    // unknown.
    if (buffer->failed) {
        stop(reader);
        return false;
    }
    reader->a11y_left--;
    return true;
}

// The caller calls this until STOP. A batch yields BATCH, then for each pass PASS, any number of
// PRIMITIVE steps and PASS_END, and finally BATCH_END. Top-level records come back as COMMAND,
// with their fields in reader->record.
RenderStreamStep rstream_reader_next(RenderStreamReader* reader) {
    if (reader->stopped) return RSTREAM_STEP_STOP;
    MessageBuffer* buffer = reader->buffer;

    RenderA11yNode skipped;
    // Nodes the caller did not read are skipped here, so the next opcode is read from its proper
    // position.
    while (reader->a11y_left > 0) {
        if (!rstream_read_a11y_node(reader, &skipped)) return RSTREAM_STEP_STOP;
    }

    if (reader->in_pass) {
        for (;;) {
            // Bytes that end inside a pass end the buffer, before any END_PASS.
            if (at_end(buffer)) break;
            // The opcode is read without the top-level NOP handling; inside a pass, NOP is just
            // one more skipped word.
            const int32_t op = get_op(buffer);
            if (op == RENDER_OP_END_PASS) {
                reader->in_pass = 0;
                return RSTREAM_STEP_PASS_END;
            }
            if (rstream_op_is_primitive(op)) {
                // A primitive whose fields cannot be read ends the buffer, because its size is not
                // known.
                if (!rstream_read_fields(buffer, op, &reader->record)) break;
                return RSTREAM_STEP_PRIMITIVE;
            }
            // Any other word inside a pass is skipped alone.
        }
        stop(reader);
        return RSTREAM_STEP_STOP;
    }

    if (reader->in_batch) {
        // passes_left counts down from the batch's pass count, and each step reads one pass header
        // and enters that pass.
        if (reader->passes_left > 0) {
            if (!rstream_read_pass_header(buffer, &reader->pass)) {
                stop(reader);
                return RSTREAM_STEP_STOP;
            }
            reader->passes_left--;
            reader->in_pass = 1;
            return RSTREAM_STEP_PASS;
        }
        // After the last pass, BATCH_END is returned once, and the next call reads top-level
        // records again. A zero count gives BATCH directly followed by BATCH_END.
        reader->in_batch = 0;
        return RSTREAM_STEP_BATCH_END;
    }

    while (!msgbuf_at_end(buffer)) {
        const int32_t op = get_i(buffer);
        // NOP words at top level are skipped without returning a step.
        if (op == RENDER_OP_NOP) continue;
        if (op == RENDER_OP_DRAW_PASSES) {
            const int32_t count = get_i(buffer);
            const int32_t capture = get_i(buffer);
            if (buffer->failed) break;
            // A negative count is treated as zero, so the batch reads no pass headers.
            reader->pass_count = count > 0 ? count : 0;
            reader->capture = capture;
            reader->passes_left = reader->pass_count;
            reader->in_batch = 1;
            return RSTREAM_STEP_BATCH;
        }
        // Primitives, END_PASS and unknown values at top level end the buffer.
        if (!is_top_level_command(op)) break;
        // Any top-level record whose fields cannot be read ends the buffer.
        if (!rstream_read_fields(buffer, op, &reader->record)) break;
        // Setting a11y_left lets the caller read the nodes that follow. If it does not, the next
        // call skips them.
        if (op == RENDER_OP_A11Y_NODES) reader->a11y_left = reader->record.a11y_count > 0 ? reader->record.a11y_count : 0;
        return RSTREAM_STEP_COMMAND;
    }
    // Every break above and the end of the buffer land here, so the reader reports STOP from now
    // on.
    stop(reader);
    return RSTREAM_STEP_STOP;
}
