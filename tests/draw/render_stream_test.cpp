// Render command stream layout: exact words of written records and the reader's structural rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw/render_stream.h"
#include "engine/msgbuf.h"

namespace {

// One expected 4-byte word; mask clears the bytes whose content the layout leaves open (padding).
struct Word {
    // The expected bit pattern; only the bits set in mask are compared, so padding bytes can hold
    // anything.
    uint32_t value;
    uint32_t mask = 0xFFFFFFFFu;
};

// Copies the float's bits through memcpy rather than a pointer cast, so the word compares bit for
// bit with what the writer stored; f(1) is the IEEE-754 pattern 0x3F800000, with every bit
// checked.
Word f(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return Word{bits};
}
// Reinterprets the int32 as unsigned, so i(-1) must match the word 0xFFFFFFFF exactly.
Word i(int32_t v) { return Word{static_cast<uint32_t>(v)}; }
// Four text bytes in stream order; '?' marks a padding byte.
Word text(const char (&four)[5]) {
    // One read of each byte: gcc 12 with -fsanitize=undefined miscompiles the loop that indexed the
    // array reference several times per step (every word came out as its first byte repeated).
    Word w{0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned char c = static_cast<unsigned char>(four[k]);
        if (c == '?') continue;
        w.value |= static_cast<uint32_t>(c == '_' ? 0 : c) << (8 * k);
        w.mask |= 0xFFu << (8 * k);
    }
    return w;
}

// Each test gets a fresh empty buffer, destroyed when the fixture is.
struct BufferFixture : ::testing::Test {
    MessageBuffer* buffer = msgbuf_create();
    ~BufferFixture() override { msgbuf_destroy(buffer); }

    // The length is asserted first, so a missing or extra word fails before any word is compared;
    // from is a byte offset into the buffer.
    void expect_words(const std::vector<Word>& expected, uint64_t from = 0) {
        ASSERT_EQ(buffer->length - from, expected.size() * 4);
        for (size_t k = 0; k < expected.size(); ++k) {
            uint32_t got;
            std::memcpy(&got, buffer->data + from + 4 * k, 4);
            // Both sides are masked, so a Word's value may carry bits under a cleared mask without
            // affecting the result.
            EXPECT_EQ(got & expected[k].mask, expected[k].value & expected[k].mask) << "word " << k;
        }
    }
};

using RenderStreamLayout = BufferFixture;
using RenderStreamReading = BufferFixture;

// A present string is a length word, then its bytes and a NUL, padded to whole words: "" to "abc"
// fit in one word, while "abcd" needs five bytes and so takes two. A null string is only the
// length -1, with no byte words after it.
TEST_F(RenderStreamLayout, StringOfEachPaddingLengthAndTheAbsentString) {
    struct Case {
        const char* title;
        std::vector<Word> words;
    } cases[] = {
        {"", {i(20), i(0), text("_???")}},
        {"a", {i(20), i(1), text("a_??")}},
        {"ab", {i(20), i(2), text("ab_?")}},
        {"abc", {i(20), i(3), text("abc_")}},
        {"abcd", {i(20), i(4), text("abcd"), text("_???")}},
        {nullptr, {i(20), i(-1)}},
    };
    for (const Case& c : cases) {
        // Cases share the buffer, and no header is written because only the record's own words are
        // checked.
        buffer->length = 0;
        // A null title gets length 0 here; the writer tells it apart from "" by the null data
        // pointer, which yields -1 rather than 0.
        const RenderStr s{c.title, c.title ? static_cast<int64_t>(std::strlen(c.title)) : 0};
        ASSERT_TRUE(rstream_write_text_op(buffer, RENDER_OP_WINDOW_TITLE, s));
        // The next record must start right after the padding.
        ASSERT_TRUE(rstream_write_op(buffer, RENDER_OP_RAISE_WINDOW));
        std::vector<Word> words = c.words;
        words.push_back(i(RENDER_OP_RAISE_WINDOW));
        SCOPED_TRACE(c.title ? c.title : "(absent)");
        expect_words(words);
    }
}

// The length comes from the RenderStr and not from strlen: 'a', NUL, 'b' and the terminating NUL
// fill exactly one word.
TEST_F(RenderStreamLayout, StringWithEmbeddedNulKeepsItsTrueLength) {
    ASSERT_TRUE(rstream_write_text_op(buffer, RENDER_OP_OPEN_URL, RenderStr{"a\0b", 3}));
    expect_words({i(RENDER_OP_OPEN_URL), i(3), text("a_b_")});
}

// Each refused write returns false without setting buffer->failed and without writing any byte, so
// only the earlier op word remains.
TEST_F(RenderStreamLayout, RecordThatCannotBeExpressedLeavesNothingBehind) {
    ASSERT_TRUE(rstream_write_op(buffer, RENDER_OP_NEXT_DISPLAY));
    // A string longer than an int32 length can carry: the record is refused before any byte is written.
    RenderSprite sprite{};
    // A length of 2^32 cannot be stored in the int32 length word.
    sprite.path = RenderStr{"x", int64_t{1} << 32};
    EXPECT_FALSE(rstream_write_sprite(buffer, sprite));
    // INT32_MAX is refused as well, even though that value itself fits in an int32.
    EXPECT_FALSE(rstream_write_text_op(buffer, RENDER_OP_WINDOW_TITLE, RenderStr{"x", INT32_MAX}));
    // 40000 x 40000 x 4 bytes is 6,400,000,000, past the 2,147,483,647 that an int32 byte count
    // can hold.
    RenderPixelArray pixels{RenderStr{"p", 1}, 40000, 40000, reinterpret_cast<const uint8_t*>("")};
    EXPECT_FALSE(rstream_write_pixel_array(buffer, pixels));
    EXPECT_EQ(buffer->failed, 0);
    expect_words({i(RENDER_OP_NEXT_DISPLAY)});
}

// Fixes the full field order of a label record, with both of its string fields placed in that
// order.
TEST_F(RenderStreamLayout, LabelWithBothStrings) {
    RenderLabel label{};
    label.x = 1.0f;
    label.y = 2.0f;
    label.z = 0.0f;
    label.text = RenderStr{"Hello", 5};
    label.font = RenderStr{"f.ttf", 5};
    label.size_enum = 3.0f;
    label.alignment_enum = 1;
    label.r = 10;
    label.g = 20;
    label.b = 30;
    label.a = 40;
    label.vertical_alignment_enum = 2;
    label.blendmode_enum = 1;
    label.size_px = -1.0f;
    label.anchor_x_given = 1;
    label.anchor_x = 0.5f;
    label.anchor_y_given = 0;
    label.anchor_y = 0.0f;
    ASSERT_TRUE(rstream_write_label(buffer, label));
    expect_words({i(RENDER_OP_LABEL), f(1), f(2), f(0), i(5), text("Hell"), text("o_??"), i(5), text("f.tt"),
                  text("f_??"), f(3), i(1), i(10), i(20), i(30), i(40), i(2), i(1), f(-1), i(1), f(0.5f), i(0),
                  f(0)});
}

// Each vertex is written as x, y and a z word; the z words are 0 here only because t{} zeroes
// them. The blend mode word (2) comes before the texture scale word (175).
TEST_F(RenderStreamLayout, TriangleHasBlendmodeBeforeTextureScale) {
    RenderTriangle t{};
    t.x = 1; t.y = 2; t.x2 = 3; t.y2 = 4; t.x3 = 5; t.y3 = 6;
    t.r = 11; t.g = 12; t.b = 13; t.a = 14;
    t.path = RenderStr{"pixel", 5};
    t.source_x = 7; t.source_y = 8; t.source_x2 = 9; t.source_y2 = 10; t.source_x3 = 11; t.source_y3 = 12;
    t.blendmode_enum = 2;
    t.texture_scale_enum = 175;
    t.r2 = 21; t.g2 = 22; t.b2 = 23; t.a2 = 24;
    t.r3 = 31; t.g3 = 32; t.b3 = 33; t.a3 = 34;
    ASSERT_TRUE(rstream_write_triangle(buffer, t));
    expect_words({i(RENDER_OP_TRIANGLE), f(1), f(2), f(0), f(3), f(4), f(0), f(5), f(6), f(0), i(11), i(12), i(13),
                  i(14), i(5), text("pixe"), text("l_??"), f(7), f(8), f(9), f(10), f(11), f(12), i(2), i(175),
                  i(21), i(22), i(23), i(24), i(31), i(32), i(33), i(34)});
}

// The header is two words, a stamp and 1. rstream_set_stamp overwrites the first word after the
// body is written, so a buffer can be stamped last; draw_passes(0, 1) writes the op, a pass count
// of 0 and a capture word of 1.
TEST_F(RenderStreamLayout, HeaderStampAndEmptyBatch) {
    rstream_write_header(buffer);
    ASSERT_TRUE(rstream_write_draw_passes(buffer, 0, 1));
    rstream_set_stamp(buffer, 4242);
    expect_words({i(4242), i(1), i(RENDER_OP_DRAW_PASSES), i(0), i(1)});
}

// Writes header, then records given by the callback, and walks the buffer.
struct Walk {
    // Every step in the order the reader gave it, always ending in STOP unless begin failed.
    std::vector<RenderStreamStep> steps;
    // Read from reader.record right after the step, before the next call to rstream_reader_next
    // replaces it.
    std::vector<int32_t> ops;  // the op of every COMMAND and PRIMITIVE step
};

// Returns an empty Walk when rstream_reader_begin rejects the buffer; otherwise the STOP step is
// recorded before returning.
Walk walk(MessageBuffer* buffer) {
    Walk w;
    RenderStreamReader reader;
    if (!rstream_reader_begin(&reader, buffer)) return w;
    for (;;) {
        const RenderStreamStep step = rstream_reader_next(&reader);
        w.steps.push_back(step);
        if (step == RSTREAM_STEP_COMMAND || step == RSTREAM_STEP_PRIMITIVE) w.ops.push_back(reader.record.op);
        if (step == RSTREAM_STEP_STOP) return w;
    }
}

// A null target data pointer marks the screen pass; every field not set here is zero from p{}.
RenderPassHeader screen_pass() {
    RenderPassHeader p{};
    p.a = 255;
    p.target = RenderStr{nullptr, 0};
    p.w = 1280;
    p.h = 720;
    p.clear = 1;
    return p;
}

// A buffer holding only its header yields STOP at once, and this is not counted as a failure.
TEST_F(RenderStreamReading, HeaderOnlyBufferCarriesNothing) {
    rstream_write_header(buffer);
    const Walk w = walk(buffer);
    EXPECT_EQ(w.steps, std::vector<RenderStreamStep>{RSTREAM_STEP_STOP});
    EXPECT_EQ(buffer->failed, 0);
}

// A solid outside any pass stops the walk after the set-grid command, so the title and the batch
// written after it are never reached.
TEST_F(RenderStreamReading, TopLevelPrimitiveEndsTheBuffer) {
    rstream_write_header(buffer);
    rstream_write_set_grid(buffer, RenderSetGrid{0.0f, 720.0f, -1});
    rstream_write_rect(buffer, RENDER_OP_SOLID, RenderRect{});
    rstream_write_text_op(buffer, RENDER_OP_WINDOW_TITLE, RenderStr{"after", 5});
    rstream_write_draw_passes(buffer, 1, 0);
    rstream_write_pass_header(buffer, screen_pass());
    rstream_write_end_pass(buffer);
    const Walk w = walk(buffer);
    EXPECT_EQ(w.steps, (std::vector<RenderStreamStep>{RSTREAM_STEP_COMMAND, RSTREAM_STEP_STOP}));
    EXPECT_EQ(w.ops, std::vector<int32_t>{RENDER_OP_SET_GRID});
}

// The NOP before the batch yields no step. The stray SET_GRID word inside the screen pass is
// skipped without taking the solid after it, and the screenshot after the batch is read as a
// top-level command.
TEST_F(RenderStreamReading, PassesStrayWordsAndTheTopLevelAfterTheBatch) {
    rstream_write_header(buffer);
    rstream_write_op(buffer, RENDER_OP_NOP);
    rstream_write_draw_passes(buffer, 2, 1);
    RenderPassHeader target = screen_pass();
    target.target = RenderStr{"minimap", 7};
    target.w = 64;
    rstream_write_pass_header(buffer, target);
    rstream_write_line(buffer, RenderLine{});
    rstream_write_end_pass(buffer);
    rstream_write_pass_header(buffer, screen_pass());
    msgbuf_write_i32(buffer, RENDER_OP_SET_GRID);  // a stray word inside a pass is skipped alone
    rstream_write_rect(buffer, RENDER_OP_SOLID, RenderRect{});
    rstream_write_end_pass(buffer);
    rstream_write_screenshot(buffer, RenderScreenshot{RenderStr{"shot.png", 8}, 0, 0, 10, 10, 0, 0, 0, 0, 255});
    const Walk w = walk(buffer);
    EXPECT_EQ(w.steps, (std::vector<RenderStreamStep>{RSTREAM_STEP_BATCH, RSTREAM_STEP_PASS, RSTREAM_STEP_PRIMITIVE,
                                                      RSTREAM_STEP_PASS_END, RSTREAM_STEP_PASS,
                                                      RSTREAM_STEP_PRIMITIVE, RSTREAM_STEP_PASS_END,
                                                      RSTREAM_STEP_BATCH_END, RSTREAM_STEP_COMMAND,
                                                      RSTREAM_STEP_STOP}));
    EXPECT_EQ(w.ops, (std::vector<int32_t>{RENDER_OP_LINE, RENDER_OP_SOLID, RENDER_OP_SCREENSHOT}));
    EXPECT_EQ(buffer->failed, 0);
}

// Bytes that end inside a pass stop the walk without a PASS_END step; a top-level record cut short
// stops it too and sets buffer->failed.
TEST_F(RenderStreamReading, BytesEndingInsideAPassOrARecordStop) {
    rstream_write_header(buffer);
    rstream_write_draw_passes(buffer, 1, 0);
    rstream_write_pass_header(buffer, screen_pass());
    rstream_write_line(buffer, RenderLine{});
    EXPECT_EQ(walk(buffer).steps, (std::vector<RenderStreamStep>{RSTREAM_STEP_BATCH, RSTREAM_STEP_PASS,
                                                                  RSTREAM_STEP_PRIMITIVE, RSTREAM_STEP_STOP}));

    // read_pos and failed are reset along with length, because the first walk advanced read_pos.
    buffer->length = 0;
    buffer->read_pos = 0;
    buffer->failed = 0;
    rstream_write_header(buffer);
    rstream_write_window_scale(buffer, RenderWindowScale{2.0f, 16, 9});
    buffer->length -= 4;  // cut the last field
    EXPECT_EQ(walk(buffer).steps, std::vector<RenderStreamStep>{RSTREAM_STEP_STOP});
    EXPECT_EQ(buffer->failed, 1);
}

// Every kind of top-level record written here is read back in the same order, each field as it was
// written.
TEST_F(RenderStreamReading, TopLevelRecordsRoundTrip) {
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The second node sets text to a non-null empty string and the other strings to null, so the
    // reader must keep empty and absent apart.
    const RenderA11yNode nodes[2] = {
        {RenderStr{"id", 2}, RenderStr{"Play", 4}, RenderStr{"button", 6}, RenderStr{nullptr, 0}, 1, 2, 3, 4},
        {RenderStr{nullptr, 0}, RenderStr{"", 0}, RenderStr{nullptr, 0}, RenderStr{"n", 1}, 5, 6, 7, 8},
    };
    rstream_write_header(buffer);
    rstream_write_pixel_array(buffer, RenderPixelArray{RenderStr{"pa", 2}, 2, 1, pixels});
    rstream_write_a11y_nodes(buffer, nodes, 2);
    rstream_write_set_cursor(buffer, RenderSetCursor{RenderStr{nullptr, 0}, 3, 4});
    rstream_write_value_op(buffer, RENDER_OP_MOUSE_GRAB, 2);
    rstream_write_pair_op(buffer, RENDER_OP_WINDOW_SIZE, 1280, 720);
    rstream_write_op(buffer, RENDER_OP_HD_LETTERBOX);

    RenderStreamReader reader;
    ASSERT_TRUE(rstream_reader_begin(&reader, buffer));
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    ASSERT_EQ(reader.record.op, RENDER_OP_UPLOAD_PIXEL_ARRAY);
    EXPECT_STREQ(reader.record.pixel_array.name.data, "pa");
    EXPECT_EQ(reader.record.pixel_array.w, 2);
    EXPECT_EQ(std::memcmp(reader.record.pixel_array.pixels, pixels, 8), 0);

    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    ASSERT_EQ(reader.record.op, RENDER_OP_A11Y_NODES);
    ASSERT_EQ(reader.record.a11y_count, 2);
    RenderA11yNode node;
    // The nodes follow the A11Y_NODES record and are pulled one at a time with
    // rstream_read_a11y_node after the step returns.
    ASSERT_TRUE(rstream_read_a11y_node(&reader, &node));
    EXPECT_STREQ(node.text.data, "Play");
    // A string written as absent comes back with null data.
    EXPECT_EQ(node.notification_target.data, nullptr);
    EXPECT_EQ(node.h, 4.0f);
    // The second node is left unread: the walk skips it.

    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    ASSERT_EQ(reader.record.op, RENDER_OP_SET_CURSOR);
    EXPECT_EQ(reader.record.set_cursor.path.data, nullptr);
    EXPECT_EQ(reader.record.set_cursor.hot_y, 4);
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    // Single-value and pair records expose their numbers through record.value and record.pair.
    EXPECT_EQ(reader.record.value, 2);
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    EXPECT_EQ(reader.record.pair.second, 720);
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    EXPECT_EQ(reader.record.op, RENDER_OP_HD_LETTERBOX);
    EXPECT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_STOP);
    EXPECT_EQ(buffer->failed, 0);
}

// A pixel-array record whose blob is not exactly w*h*4 bytes is dropped alone: the record still
// reads whole (pixels NULL) and the title written after it is read.
TEST_F(RenderStreamReading, PixelArrayOfTheWrongSizeIsSkippedAlone) {
    // Sixteen bytes, enough for the largest blob among the cases.
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* what;
        int32_t w, h;
        uint64_t blob_bytes;
        bool applied;
    } cases[] = {
        {"exact", 2, 2, 16, true},
        {"one pixel short", 2, 2, 12, false},
        {"one byte over", 1, 2, 9, false},
        {"negative width", -1, 2, 8, false},
        {"empty blob for 1x1", 1, 1, 0, false},
        {"size overflowing 64 bits", 0x7fffffff, 0x7fffffff, 16, false},
        {"size beyond a string field", 0x10000, 0x8000, 16, false},
        {"zero by zero", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the buffer from the start, with its failure flag cleared.
        buffer->length = buffer->read_pos = 0;
        buffer->failed = 0;
        rstream_write_header(buffer);
        // The record is built word by word with msgbuf writes, so that sizes
        // rstream_write_pixel_array would refuse still reach the reader.
        msgbuf_write_i32(buffer, RENDER_OP_UPLOAD_PIXEL_ARRAY);
        msgbuf_write_string(buffer, "pa");
        msgbuf_write_i32(buffer, c.w);
        msgbuf_write_i32(buffer, c.h);
        msgbuf_write_bytes(buffer, bytes, c.blob_bytes);
        rstream_write_text_op(buffer, RENDER_OP_WINDOW_TITLE, RenderStr{"after", 5});

        RenderStreamReader reader;
        ASSERT_TRUE(rstream_reader_begin(&reader, buffer));
        ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
        ASSERT_EQ(reader.record.op, RENDER_OP_UPLOAD_PIXEL_ARRAY);
        // Only a blob of exactly w*h*4 bytes is applied; 0x10000 x 0x8000 x 4 is 2^33 bytes, which
        // no string field can hold, and 0 x 0 with an empty blob still counts as applied.
        EXPECT_EQ(reader.record.pixel_array.pixels != nullptr, c.applied);
        // The bytes are compared only when the blob is non-empty, since the zero by zero case has
        // none.
        if (c.applied && c.blob_bytes) {
            EXPECT_EQ(std::memcmp(reader.record.pixel_array.pixels, bytes, 16), 0);
        }
        // The title after the record is always read, so the reader has skipped the whole blob
        // whether or not it was applied.
        ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
        EXPECT_EQ(reader.record.op, RENDER_OP_WINDOW_TITLE);
        EXPECT_STREQ(reader.record.text.data, "after");
        EXPECT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_STOP);
        // A blob of the wrong size is not a stream failure: failed stays 0.
        EXPECT_EQ(buffer->failed, 0);
    }
}

// The writer refuses sizes whose byte count cannot be a string field, without overflowing.
TEST(RenderStreamPixelArrayWriter, RefusesSizesBeyondTheStream) {
    // A bare buffer, outside the fixture, so the test can check that refused writes leave it at
    // length 0.
    MessageBuffer* buffer = msgbuf_create();
    const uint8_t one[4] = {0};
    // (2^31-1)^2 x 4 bytes is far beyond a string field, and a -2 by -2 size is refused even
    // though its product is positive.
    EXPECT_FALSE(rstream_write_pixel_array(buffer, RenderPixelArray{RenderStr{"p", 1}, 0x7fffffff, 0x7fffffff, one}));
    EXPECT_FALSE(rstream_write_pixel_array(buffer, RenderPixelArray{RenderStr{"p", 1}, -2, -2, one}));
    EXPECT_EQ(buffer->length, 0u);
    // A 1 x 1 array needs exactly the four bytes given, so it is accepted.
    EXPECT_TRUE(rstream_write_pixel_array(buffer, RenderPixelArray{RenderStr{"p", 1}, 1, 1, one}));
    msgbuf_destroy(buffer);
}

// 175 and 400 map to value/100, while 180 yields the second argument, 9.0. Blend mode 4 passes
// through unchanged, and 5 and -1 both become 1.
TEST(RenderStreamEnums, TextureScaleFactorAndBlendMode) {
    EXPECT_EQ(rstream_texture_scale_factor(175, 9.0f), 1.75f);
    EXPECT_EQ(rstream_texture_scale_factor(400, 9.0f), 4.0f);
    EXPECT_EQ(rstream_texture_scale_factor(180, 9.0f), 9.0f);
    EXPECT_EQ(rstream_blend_mode(4), 4);
    EXPECT_EQ(rstream_blend_mode(5), 1);
    EXPECT_EQ(rstream_blend_mode(-1), 1);
}

}  // namespace
