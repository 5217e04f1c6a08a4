// Primitive encoders over a bare VM: the three sprite readers,
// triangle detection, the alpha gate, defaults, conversions and the atlas lookup.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "draw/encoders.h"
#include "draw/render_stream.h"
#include "draw/texture_atlas.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "script_host/name_cache.h"

namespace {

// Each test gets a fresh VM, an empty message buffer and a draw target at 100% texture scale. The
// destructor clears the texture atlas, which no fixture member holds, so an entry inserted by one
// test cannot reach the next, then frees the buffer and closes the VM.
struct EncoderTest : ::testing::Test {
    mrb_state* mrb = mrb_open();
    MessageBuffer* buffer = msgbuf_create();
    DrawTarget target{};

    EncoderTest() {
        // Fills the name cache for this VM before any encoder runs. The NameCache test at the end
        // shows the cached ids follow the VM they were last filled from.
        name_cache_fill(mrb);
        // The draw object, last in the target, starts nil; DrawOverrideIsCalledWithTheDrawObject
        // sets its own.
        target = DrawTarget{buffer, TEXTURE_SCALE_100, 0, mrb_nil_value()};
    }
    ~EncoderTest() override {
        texture_atlas_clear();
        msgbuf_destroy(buffer);
        mrb_close(mrb);
    }

    // Every script a test runs must leave no exception pending. Tests that need one set mrb->exc
    // themselves after their evals.
    mrb_value eval(const char* code) {
        mrb_value v = mrb_load_string(mrb, code);
        EXPECT_EQ(mrb->exc, nullptr) << code;
        return v;
    }

    // Empties the buffer and clears its failure flag without freeing it, so the next encoder call
    // writes the only record.
    void reset() {
        buffer->length = 0;
        buffer->read_pos = 0;
        buffer->failed = 0;
    }

    // Reads the single record the encoders left in the buffer; op -1 when there is none.
    RenderRecord only_record() {
        // An op of -1 is the answer when nothing was written, as the alpha gate cases expect for a
        // dropped record.
        RenderRecord rec{};
        rec.op = -1;
        buffer->read_pos = 0;
        if (buffer->length == 0) return rec;
        const int32_t op = msgbuf_read_i32(buffer);
        EXPECT_TRUE(rstream_read_fields(buffer, op, &rec));
        // A second record after the first fails here, so every caller also checks that exactly one
        // record was written.
        EXPECT_TRUE(msgbuf_at_end(buffer)) << "more than one record";
        return rec;
    }

    // The raw record bytes, used where two readers must write identical buffers.
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buffer->data, buffer->data + buffer->length); }

    // The record bytes with string padding zeroed, so two records can be compared whole.
    std::vector<uint8_t> sprite_bytes_of(const RenderRecord& rec) {
        MessageBuffer* copy = msgbuf_create();
        std::memset(copy->data, 0, copy->capacity);
        rstream_write_sprite(copy, rec.sprite);
        std::vector<uint8_t> out(copy->data, copy->data + copy->length);
        msgbuf_destroy(copy);
        return out;
    }
};

using DrawSpriteReaders = EncoderTest;
using DrawEncoders = EncoderTest;

TEST_F(DrawSpriteReaders, HashIvarsAndMethodsGiveTheSameRecord) {
    // ATTRS names every sprite attribute SPRITE sets. IvarSprite stores each as an instance
    // variable, and MethodSprite answers each through a generated reader, so all three readers see
    // the same values.
    eval(R"RUBY(
      ATTRS = %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
                 angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum
                 anchor_x anchor_y scale_quality_enum]
      SPRITE = {x: 10, y: 20.5, w: 30, h: 40, path: "sprites/hero.png", angle: 45, a: 128, r: 1, g: 2, b: 3,
                tile_x: 4, tile_y: 5, tile_w: 6, tile_h: 7, flip_horizontally: 0, flip_vertically: false,
                angle_anchor_x: 0.25, angle_anchor_y: 1, source_x: 8, source_y: 9, source_w: 10, source_h: 11,
                blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1, scale_quality_enum: 2}
      class IvarSprite
        def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
      end
      class MethodSprite
        def initialize(h); @h = h; end
        ATTRS.each { |name| define_method(name) { @h[name] } }
      end
    )RUBY");
    prim_sprite_from_hash(mrb, target, eval("SPRITE"));
    const RenderRecord from_hash = only_record();
    ASSERT_EQ(from_hash.op, RENDER_OP_SPRITE);
    EXPECT_EQ(std::string(from_hash.sprite.path.data, from_hash.sprite.path.length), "sprites/hero.png");
    // flip_vertically false gives 0 below, while flip_horizontally 0 gives 1.
    EXPECT_EQ(from_hash.sprite.flip_horizontally, 1);  // 0 is a true value
    EXPECT_EQ(from_hash.sprite.flip_vertically, 0);
    EXPECT_EQ(from_hash.sprite.a, 128);
    EXPECT_EQ(from_hash.sprite.blendmode_enum, 2);
    EXPECT_EQ(from_hash.sprite.scale_quality_enum, 2);
    EXPECT_EQ(from_hash.sprite.angle_anchor_x, 0.25f);
    // The bytes the ivar and method readers must reproduce.
    const std::vector<uint8_t> expected = sprite_bytes_of(from_hash);

    reset();
    prim_sprite_from_ivars(mrb, target, eval("IvarSprite.new(SPRITE)"));
    RenderRecord rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_SPRITE);
    // Same bytes as the Hash reading, path and all.
    EXPECT_EQ(sprite_bytes_of(rec), expected);

    reset();
    prim_sprite_from_methods(mrb, target, eval("MethodSprite.new(SPRITE)"));
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_SPRITE);
    EXPECT_EQ(sprite_bytes_of(rec), expected);
}

TEST_F(DrawSpriteReaders, TriangleDetectionInEachShape) {
    // In each of the three shapes source_x3 is set, and each comes out a triangle. MethodTri
    // answers every other name with nil, including w, h and path.
    eval(R"RUBY(
      class IvarTri; def initialize; @x = 1; @x3 = 5; @source_x3 = 2; @r = 9; end; end
      class MethodTri
        %i[x2 y2 x3 y3 r g b a source_x source_y source_x2 source_y2 source_y3 blendmode_enum
           r2 g2 b2 a2 r3 g3 b3 a3 w h path].each { |m| define_method(m) { nil } }
        def x; 1; end
        def y; 2; end
        def source_x3; 7; end
        def r; 9; end
      end
    )RUBY");
    const char* hash = "{x: 1, x3: 5, source_x3: 2, r: 9, w: 100}";
    // The Hash also has w: 100, and it still comes out a triangle.
    prim_sprite_from_hash(mrb, target, eval(hash));
    RenderRecord rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_TRIANGLE);
    EXPECT_EQ(rec.triangle.x, 1.0f);
    EXPECT_EQ(rec.triangle.x3, 5.0f);
    EXPECT_EQ(rec.triangle.r3, 9);  // colours fall back along the vertices

    reset();
    prim_sprite_from_ivars(mrb, target, eval("IvarTri.new"));
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_TRIANGLE);
    EXPECT_EQ(rec.triangle.source_x3, 2.0f);

    reset();
    prim_sprite_from_methods(mrb, target, eval("MethodTri.new"));  // w and h both nil
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_TRIANGLE);
    EXPECT_EQ(rec.triangle.y, 2.0f);
    EXPECT_EQ(rec.triangle.source_x3, 7.0f);
    // A nil path falls back to "pixel".
    EXPECT_EQ(std::string(rec.triangle.path.data), "pixel");
}

TEST_F(DrawSpriteReaders, HashWalkIgnoresStringKeysAndNilValues) {
    // The String key 'x' and the unknown :other are skipped, and a nil r or blendmode_enum keeps
    // the default. x stays 0, r 255 and blendmode_enum 1, while y takes 7.
    prim_sprite_from_hash(mrb, target, eval("{'x' => 50, y: 7, r: nil, blendmode_enum: nil, other: 3}"));
    const RenderRecord rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_SPRITE);
    EXPECT_EQ(rec.sprite.x, 0.0f);
    EXPECT_EQ(rec.sprite.y, 7.0f);
    EXPECT_EQ(rec.sprite.r, 255);
    EXPECT_EQ(rec.sprite.blendmode_enum, 1);
}

// The instance-variable reader walks the variables an object has: variables of other names and
// attributes set to nil leave the attribute's default, exactly as the Hash with the same entries.
TEST_F(DrawSpriteReaders, IvarWalkIgnoresOtherVariablesAndNilValues) {
    eval(R"RUBY(
      class WalkedSprite
        def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
      end
    )RUBY");
    // Each hash mixes set attributes with names that are not attributes (dx, spin, hash, x_extra)
    // and with nils. In the second, an @hash variable holding {x: 9} must still leave x at 3, as
    // the Hash reading does.
    const char* const cases[] = {
        "{x: 3, y: 4, w: 5, h: 6}",
        "{dx: 1, x: 3, spin: 2.5, y: 4, a: nil, r: nil, blendmode_enum: nil, w: 5, h: 6, hash: {x: 9}}",
        "{path: nil, flip_horizontally: nil, flip_vertically: false, angle: 30, x3: 7, source_x3: nil}",
        "{path: :ship, scale_quality_enum: nil, a: 0.5}",
        "{path: 'sprites/a.png', source_w: 16, source_h: 8, tile_x: 2, anchor_x: 0.5, x_extra: 100}",
    };
    for (const char* hash : cases) {
        SCOPED_TRACE(hash);
        std::string source = std::string("WalkedSprite.new(") + hash + ")";
        reset();
        prim_sprite_from_hash(mrb, target, eval(hash));
        // The Hash reading is the reference; the instance-variable reading must write the same
        // bytes.
        const std::vector<uint8_t> expected = bytes();
        reset();
        prim_sprite_from_ivars(mrb, target, eval(source.c_str()));
        EXPECT_EQ(bytes(), expected);
    }
}

// A :source_x3 the Hash lacks is looked up with its default (value, proc or a Ruby `default`), as
// Hash#[] would, and makes a triangle; the attributes themselves are read from the entries only.
TEST_F(DrawSpriteReaders, HashDefaultsDecideTriangleButFillNoAttribute) {
    // A Hash subclass whose own default method answers 2 for :source_x3, checked alongside default
    // values and default procs.
    eval(R"RUBY(
      class TriangleByDefault < Hash
        def default(key = nil); key == :source_x3 ? 2 : nil; end
      end
    )RUBY");
    struct Case {
        const char* hash;
        int32_t op;
    };
    // An explicit nil source_x3 stays a sprite even with x3 set. Hash.new(4) turns the missing
    // source_x3 into 4, so it becomes a triangle. A default that answers only for :path leaves a
    // sprite whose path is still "pixel".
    const Case cases[] = {
        {"{x: 3, x3: 9, path: nil, source_x3: nil}", RENDER_OP_SPRITE},
        {"h = Hash.new(4); h[:x] = 3; h[:x3] = 9; h", RENDER_OP_TRIANGLE},
        {"h = Hash.new { |_, key| key == :source_x3 ? 1 : nil }; h[:x] = 3; h[:x3] = 9; h", RENDER_OP_TRIANGLE},
        {"h = Hash.new { |_, key| key == :path ? 'sprites/p.png' : nil }; h[:x] = 3; h[:x3] = 9; h",
         RENDER_OP_SPRITE},
        {"h = TriangleByDefault.new; h[:x] = 3; h[:x3] = 9; h", RENDER_OP_TRIANGLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        reset();
        prim_sprite_from_hash(mrb, target, eval(c.hash));
        const RenderRecord rec = only_record();
        ASSERT_EQ(rec.op, c.op);
        if (c.op == RENDER_OP_TRIANGLE) {
            EXPECT_EQ(rec.triangle.x, 3.0f);
            EXPECT_EQ(rec.triangle.x3, 9.0f);
        } else {
            EXPECT_EQ(rec.sprite.x, 3.0f);
            EXPECT_EQ(rec.sprite.y, 0.0f);  // the default fills no attribute
            EXPECT_EQ(std::string(rec.sprite.path.data), "pixel");
        }
    }
}

TEST_F(DrawSpriteReaders, DrawOverrideIsCalledWithTheDrawObject) {
    // The object answers draw_override and w, but the override alone decides: nothing is written.
    eval("class Custom; def draw_override(ffi); $got = ffi; end; def w; 1; end; end");
    // The String becomes the draw object; mrb_obj_eq below checks that draw_override received that
    // same object.
    target.ffi_draw = eval("$ffi = 'the draw object'");
    prim_sprite_from_methods(mrb, target, eval("Custom.new"));
    EXPECT_EQ(buffer->length, 0u);
    const mrb_value got = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$got"));
    EXPECT_TRUE(mrb_obj_eq(mrb, got, target.ffi_draw));
}

// An earlier item's pending exception must not cut a draw_override body short at its first
// native call, nor be replaced by it.
TEST_F(DrawSpriteReaders, DrawOverrideRunsWholeWhileAnExceptionIsPending) {
    // $done is set after the push, so it is true only if the body ran to its end.
    eval("class Custom; def draw_override(ffi); $calls << ffi; $done = true; end; end; $calls = []");
    const mrb_value earlier = eval("$earlier = RuntimeError.new('earlier item')");
    const mrb_value custom = eval("$custom = Custom.new");
    // An exception an earlier item left pending, set directly before the draw.
    mrb->exc = mrb_obj_ptr(earlier);
    prim_sprite_from_methods(mrb, target, custom);
    // The earlier exception is still the pending one after the call.
    EXPECT_EQ(mrb->exc, mrb_obj_ptr(earlier));
    mrb->exc = nullptr;
    EXPECT_TRUE(mrb_test(mrb_gv_get(mrb, mrb_intern_lit(mrb, "$done"))));
}

// The messages the log holds, taken out of it.
std::vector<std::string> take_log() {
    // log_take_pending hands over the pending entries as a list linked through next. The messages
    // are copied out before the list is freed, so the log is empty afterwards.
    std::vector<std::string> lines;
    LogEntry* list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) lines.push_back(e->message);
    log_free_entries(list);
    return lines;
}

// A sprite that cannot be read drops itself only: sprites after it are written, an exception an
// earlier item left pending drops nothing and is still pending afterwards, and each bad sprite is
// logged once however often it is drawn, naming what to fix.
TEST_F(DrawSpriteReaders, ABadSpriteSkipsItselfAndIsLoggedOnce) {
    // Logging is started and any pending lines are dropped, so each case sees only its own line.
    // draw_sprite_reports_forget runs before any case so that earlier reports for this VM cannot
    // silence one.
    ASSERT_TRUE(log_start());
    log_free_entries(log_take_pending());
    draw_sprite_reports_forget(mrb);
    // Bad answers only five of the sprite names. Raises answers those five and raises from a. The
    // default block of $defaulted raises for any missing key, so looking up source_x3 raises.
    eval(R"RUBY(
      Bad = Struct.new(:x, :y, :w, :h, :path)
      class Raises
        %i[x y w h path].each { |m| define_method(m) { 1 } }
        def a; raise 'no alpha'; end
        def method_missing(*); nil; end
      end
      $defaulted = Hash.new { |_, key| raise "no #{key}" }
      $defaulted[:x] = 1
    )RUBY");
    const mrb_value good = eval("$good = {x: 1}");
    // Each case gives the bad object, the reader that draws it, and the pieces of text its single
    // log line must hold.
    const struct {
        const char* sprite;
        void (*read)(mrb_state*, const DrawTarget&, mrb_value);
        std::vector<std::string> logged;  // pieces of the one line logged
    } cases[] = {
        {"Bad.new(1, 2, 3, 4, nil)", prim_sprite_from_methods,
         {"Ruby exception: an object sprite of class Bad does not answer angle, a, r, g, b, tile_x,",
          "anchor_y, scale_quality_enum, so it is not drawn: #<struct Bad x=1, y=2, w=3, h=4, path=nil>",
          "Call attr_sprite in the class"}},
        {"Raises.new", prim_sprite_from_methods, {"Ruby exception: Raises#a raised RuntimeError: no alpha"}},
        {"$defaulted", prim_sprite_from_hash, {"Ruby exception: no source_x3 (the sprite is not drawn)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sprite);
        const mrb_value earlier = eval("$earlier = RuntimeError.new('earlier item')");
        const mrb_value bad = eval(c.sprite);
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$bad"), bad);
        reset();
        // Set after the evals, since eval expects no exception pending.
        mrb->exc = mrb_obj_ptr(earlier);
        // Three draws stand for three ticks; the log must still hold one line.
        for (int tick = 0; tick < 3; ++tick) c.read(mrb, target, bad);
        // A good sprite drawn after the bad one must still be written.
        prim_sprite_from_hash(mrb, target, good);
        EXPECT_EQ(mrb->exc, mrb_obj_ptr(earlier));
        mrb->exc = nullptr;
        // The bad draws wrote nothing, so the good sprite's record is the only one.
        EXPECT_EQ(only_record().op, RENDER_OP_SPRITE);  // the good one alone
        const std::vector<std::string> lines = take_log();
        ASSERT_EQ(lines.size(), 1u);
        for (const std::string& piece : c.logged) EXPECT_NE(lines[0].find(piece), std::string::npos) << lines[0];
    }

    // Once the class answers every name, its sprites draw again.
    reset();
    // Reopening Bad to add accessors for every missing name lets the same class draw again, and it
    // logs nothing new.
    eval("class Bad; attr_accessor :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, :flip_horizontally, "
         ":flip_vertically, :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, :source_h, "
         ":blendmode_enum, :anchor_x, :anchor_y, :scale_quality_enum; end");
    prim_sprite_from_methods(mrb, target, eval("Bad.new(1, 2, 3, 4, nil)"));
    EXPECT_EQ(only_record().op, RENDER_OP_SPRITE);
    EXPECT_TRUE(take_log().empty());
    // Pairs with log_start above.
    log_shutdown();
}

TEST_F(DrawEncoders, AlphaGate) {
    struct Case {
        const char* a;
        int32_t written;  // -1: no record
    } cases[] = {
        {"0", -1}, {"0.4", -1}, {"-0.5", -1}, {"false", -1}, {"true", -1}, {":opaque", -1}, {"'255'", -1},
        {"nil", 255}, {"1", 1}, {"256", 256}, {"0x100000000", -1}, {"1e20", INT32_MAX}, {"Float::NAN", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const mrb_value a = eval(c.a);
        const mrb_value nil = mrb_nil_value();

        reset();
        SpriteValues s;
        sprite_values_init(&s);
        s.v[SPRITE_A] = a;
        // The same alpha goes to each of sprite, solid, label and triangle; all four must agree on
        // whether a record is written.
        rcmd_write_sprite(mrb, target, TextureAtlasLookup{false, nullptr}, s);
        RenderRecord rec = only_record();
        EXPECT_EQ(rec.op, c.written < 0 ? -1 : RENDER_OP_SPRITE);
        if (c.written >= 0) {
            EXPECT_EQ(rec.sprite.a, c.written);
        }

        reset();
        // Alpha is the eighth value of RectValues.
        rcmd_write_solid(mrb, buffer, RectValues{nil, nil, nil, nil, nil, nil, nil, a, nil, nil, nil});
        rec = only_record();
        EXPECT_EQ(rec.op, c.written < 0 ? -1 : RENDER_OP_SOLID);
        if (c.written >= 0) {
            EXPECT_EQ(rec.rect.a, c.written);
        }

        reset();
        // Alpha is the eleventh value of LabelValues.
        LabelValues l{nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, a, nil, nil, nil, nil, nil};
        rcmd_write_label(mrb, buffer, l);
        EXPECT_EQ(only_record().op, c.written < 0 ? -1 : RENDER_OP_LABEL);

        reset();
        TriangleValues t;
        triangle_values_init(&t);
        t.v[TRIANGLE_A] = a;
        rcmd_write_triangle(mrb, target, TextureAtlasLookup{false, nullptr}, t);
        EXPECT_EQ(only_record().op, c.written < 0 ? -1 : RENDER_OP_TRIANGLE);

        // Lines have no gate: a non-number alpha is 255, a numeric one is written as it is.
        reset();
        rcmd_write_line(mrb, buffer, LineValues{nil, nil, nil, nil, nil, nil, nil, nil, nil, a, nil});
        rec = only_record();
        ASSERT_EQ(rec.op, RENDER_OP_LINE);
        if (mrb_integer_p(a) || mrb_float_p(a)) {
            // The -7 fallback is never used, since a is numeric here; the line's alpha is the same
            // conversion the other records use.
            EXPECT_EQ(rec.line.a, draw_value_i32_or(a, -7));
        } else {
            EXPECT_EQ(rec.line.a, 255);
        }
    }
}

TEST_F(DrawEncoders, DefaultsWhenTheScriptGivesNone) {
    // The target's scale quality becomes the sprite's scale_quality_enum when the Hash gives none.
    target.scale_quality = 1;
    prim_sprite_from_hash(mrb, target, eval("{}"));
    RenderRecord rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_SPRITE);
    const RenderSprite& s = rec.sprite;
    EXPECT_EQ(std::string(s.path.data, s.path.length), "pixel");
    EXPECT_EQ(s.x, 0.0f);
    EXPECT_EQ(s.w, 0.0f);
    // Each of r, g, b and a defaults to 255, so they sum to 1020.
    EXPECT_EQ(s.r + s.g + s.b + s.a, 4 * 255);
    // tile_w, source_h and the other tile and source fields default to -1.
    EXPECT_EQ(s.tile_w, -1.0f);
    EXPECT_EQ(s.source_h, -1.0f);
    EXPECT_EQ(s.angle_anchor_y, 0.5f);
    EXPECT_EQ(s.blendmode_enum, 1);
    // Comes from the target's TEXTURE_SCALE_100.
    EXPECT_EQ(s.texture_scale_enum, 100);
    EXPECT_EQ(s.scale_quality_enum, 1);

    reset();
    prim_label_from_hash(mrb, buffer, eval("{}"));
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_LABEL);
    // The absent text is written as an empty string that is present, unlike the font, which is
    // absent.
    EXPECT_EQ(rec.label.text.length, 0);  // nil.to_s
    ASSERT_NE(rec.label.text.data, nullptr);
    EXPECT_EQ(rec.label.font.data, nullptr);
    EXPECT_EQ(rec.label.r + rec.label.g + rec.label.b, 0);
    EXPECT_EQ(rec.label.a, 255);
    EXPECT_EQ(rec.label.vertical_alignment_enum, 2);
    EXPECT_EQ(rec.label.blendmode_enum, 1);
    // size_px defaults to -1, and neither anchor counts as given.
    EXPECT_EQ(rec.label.size_px, -1.0f);
    EXPECT_EQ(rec.label.anchor_x_given, 0);

    reset();
    prim_line_from_hash(mrb, buffer, eval("{}"));
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_LINE);
    EXPECT_EQ(rec.line.a, 255);
    EXPECT_EQ(rec.line.r, 0);
    EXPECT_EQ(rec.line.blendmode_enum, 1);

    reset();
    // source_x3 alone makes a triangle.
    prim_sprite_from_hash(mrb, target, eval("{source_x3: 1}"));
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_TRIANGLE);
    // One colour from each vertex; all default to 255, so the sum is 765.
    EXPECT_EQ(rec.triangle.r + rec.triangle.a2 + rec.triangle.b3, 3 * 255);
    EXPECT_EQ(rec.triangle.blendmode_enum, 1);
    EXPECT_EQ(rec.triangle.texture_scale_enum, 100);
}

TEST_F(DrawEncoders, LabelTextFontAndAnchors) {
    // A non-String text is converted with to_s. anchor_x false still counts as given, with value
    // 0.
    prim_label_from_hash(mrb, buffer, eval("{text: 42, font: 'f.ttf', anchor_x: false, anchor_y: 0.25}"));
    RenderRecord rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_LABEL);
    EXPECT_EQ(std::string(rec.label.text.data, rec.label.text.length), "42");
    EXPECT_EQ(std::string(rec.label.font.data, rec.label.font.length), "f.ttf");
    EXPECT_EQ(rec.label.anchor_x_given, 1);
    EXPECT_EQ(rec.label.anchor_x, 0.0f);
    EXPECT_EQ(rec.label.anchor_y_given, 1);
    EXPECT_EQ(rec.label.anchor_y, 0.25f);

    reset();
    prim_label_from_hash(mrb, buffer, eval("{text: \"a\\0b\"}"));
    rec = only_record();
    // The embedded NUL is kept: "a\0b" is 3 bytes.
    EXPECT_EQ(rec.label.text.length, 3);

    // A to_s that raises leaves no partial record: the text is absent and the record whole.
    reset();
    eval("class BadText; def to_s; raise 'no text'; end; end");
    prim_label_from_hash(mrb, buffer, eval("{text: BadText.new}"));
    // The exception to_s raised is left pending for the caller.
    EXPECT_NE(mrb->exc, nullptr);
    mrb->exc = nullptr;
    rec = only_record();
    ASSERT_EQ(rec.op, RENDER_OP_LABEL);
    // The label is still written whole, with its text absent.
    EXPECT_EQ(rec.label.text.data, nullptr);
}

TEST_F(DrawEncoders, LineEndPoint) {
    // Without y2, the end is x + w, y + h (10 + 5 = 15, 20 + 0 = 20), and the given x2 of 99 is
    // ignored.
    prim_line_from_hash(mrb, buffer, eval("{x: 10, y: 20, w: 5, h: 0, x2: 99}"));
    RenderRecord rec = only_record();
    EXPECT_EQ(rec.line.x2, 15.0f);
    EXPECT_EQ(rec.line.y2, 20.0f);
    reset();
    // With y2 given, the end is x2, y2 as written, and the absent x2 is 0.
    prim_line_from_hash(mrb, buffer, eval("{x: 10, y: 20, w: 5, h: 0, y2: 30}"));
    rec = only_record();
    EXPECT_EQ(rec.line.x2, 0.0f);
    EXPECT_EQ(rec.line.y2, 30.0f);
}

TEST_F(DrawEncoders, IntFieldsSaturateAndKeepLowBits) {
    struct Case {
        const char* r;
        int32_t expected;
    } cases[] = {
        {"1e20", INT32_MAX}, {"-1e20", INT32_MIN}, {"Float::NAN", 0}, {"-2.9", -2},
        {"0x100000005", 5},  {"-1", -1},           {"'12'", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        reset();
        SpriteValues s;
        sprite_values_init(&s);
        s.v[SPRITE_R] = eval(c.r);
        rcmd_write_sprite(mrb, target, TextureAtlasLookup{false, nullptr}, s);
        EXPECT_EQ(only_record().sprite.r, c.expected);
    }
}

TEST_F(DrawEncoders, AtlasVariantAndSymbolPaths) {
    TextureAtlasEntry entry{};
    // Slots whose scale is 200 or more get the @200 file at scale 200; the others get the plain
    // file at 100.
    for (int k = 0; k < TEXTURE_SCALE_SLOTS; ++k) {
        const bool hd = kTextureScales[k] >= 200;
        entry.variants[k] = TextureAtlasVariant{hd ? "sprites/hero@200.png" : "sprites/hero.png", hd ? 200 : 100};
    }
    // 16 is the length of the key "sprites/hero.png".
    ASSERT_TRUE(texture_atlas_insert("sprites/hero.png", 16, entry));
    // At 250 the lookup lands on an @200 slot.
    target.texture_scale_enum = 250;

    // The key is cut at the first NUL, as the file name would be.
    prim_sprite_from_hash(mrb, target, eval("{path: \"sprites/hero.png\\0junk\"}"));
    RenderRecord rec = only_record();
    EXPECT_EQ(std::string(rec.sprite.path.data, rec.sprite.path.length), "sprites/hero@200.png");
    EXPECT_EQ(rec.sprite.texture_scale_enum, 200);

    reset();
    // A Symbol path is written as its name at scale 100, not the @200 file a String path gets.
    prim_sprite_from_hash(mrb, target, eval("{path: :'sprites/hero.png'}"));
    rec = only_record();
    EXPECT_EQ(std::string(rec.sprite.path.data, rec.sprite.path.length), "sprites/hero.png");
    EXPECT_EQ(rec.sprite.texture_scale_enum, 100);

    reset();
    // A path that is neither String nor Symbol falls back to "pixel".
    prim_sprite_from_hash(mrb, target, eval("{path: 12}"));
    rec = only_record();
    EXPECT_EQ(std::string(rec.sprite.path.data, rec.sprite.path.length), "pixel");
}

TEST_F(DrawEncoders, AccessibilityNodes) {
    rcmd_write_a11y_nodes(mrb, buffer, eval("[]"));
    // An empty array still writes 8 bytes: the op and a zero count.
    EXPECT_EQ(buffer->length, 8u);
    RenderRecord rec = only_record();
    EXPECT_EQ(rec.op, RENDER_OP_A11Y_NODES);
    EXPECT_EQ(rec.a11y_count, 0);

    reset();
    // Two nodes: a Hash whose h is a Symbol, which reads as 0 below, and a bare 7. A RAISE_WINDOW
    // op follows, so the walk can check that it resumes after the nodes.
    rcmd_write_a11y_nodes(mrb, buffer, eval("[{a11y_id: 'play', a11y_text: 'Play', x: 1, y: 2, w: 3, h: :no}, 7]"));
    rstream_write_op(buffer, RENDER_OP_RAISE_WINDOW);
    MessageBuffer* walked = msgbuf_create();
    // rstream_reader_begin needs a header, so the records are copied after one into a second
    // buffer.
    rstream_write_header(walked);
    msgbuf_reserve(walked, buffer->length);
    std::memcpy(walked->data + walked->length, buffer->data, buffer->length);
    walked->length += buffer->length;
    RenderStreamReader reader;
    ASSERT_TRUE(rstream_reader_begin(&reader, walked));
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    ASSERT_EQ(reader.record.a11y_count, 2);
    RenderA11yNode node;
    ASSERT_TRUE(rstream_read_a11y_node(&reader, &node));
    EXPECT_STREQ(node.id.data, "play");
    // No trait was given, so its text is absent.
    EXPECT_EQ(node.trait.data, nullptr);
    EXPECT_EQ(node.w, 3.0f);
    EXPECT_EQ(node.h, 0.0f);
    ASSERT_TRUE(rstream_read_a11y_node(&reader, &node));  // a non-Hash node: every text absent
    EXPECT_EQ(node.text.data, nullptr);
    // Once both nodes are read, the next step is the RAISE_WINDOW command.
    ASSERT_EQ(rstream_reader_next(&reader), RSTREAM_STEP_COMMAND);
    EXPECT_EQ(reader.record.op, RENDER_OP_RAISE_WINDOW);
    msgbuf_destroy(walked);
}

TEST(NameCache, RefilledIdsReadHashesOfTheNewVm) {
    mrb_state* first = mrb_open();
    name_cache_fill(first);
    // The names cached here belong to a VM that is then closed.
    mrb_close(first);

    mrb_state* second = mrb_open();
    // Intern other names first so the new VM's ids differ from the old ones.
    for (int k = 0; k < 50; ++k) mrb_intern_cstr(second, ("filler_" + std::to_string(k)).c_str());
    name_cache_fill(second);
    EXPECT_EQ(g_names.x, mrb_intern_lit(second, "x"));
    EXPECT_EQ(g_names.quit_requested_p, mrb_intern_lit(second, "quit_requested?"));
    EXPECT_EQ(g_names.iv_hash, mrb_intern_lit(second, "@hash"));
    EXPECT_EQ(mrb_symbol(g_names.key.source_y3), mrb_intern_lit(second, "source_y3"));

    MessageBuffer* buffer = msgbuf_create();
    // The encoder must read x through the refilled ids.
    prim_line_from_hash(second, buffer, mrb_load_string(second, "{x: 5}"));
    buffer->read_pos = 0;
    ASSERT_EQ(msgbuf_read_i32(buffer), RENDER_OP_LINE);
    // The first field after the line op is x.
    EXPECT_EQ(msgbuf_read_f32(buffer), 5.0f);
    msgbuf_destroy(buffer);
    mrb_close(second);
}

}  // namespace
