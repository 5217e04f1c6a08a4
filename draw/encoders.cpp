// Primitive encoders and readers (see encoders.h). Simulation thread only.
// mruby raises with longjmp: nothing here holds an object with a destructor across a script call,
// and every record is assembled in a plain struct before one whole-record write.
#include "draw/encoders.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstring>

#include "draw/render_stream.h"
#include "engine/log.h"
#include "script_host/name_cache.h"

namespace {

int32_t f64_to_i32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Numbers as record fields; anything else takes the fallback. Inline: a sprite reads dozens.
inline int32_t i32_or(mrb_value v, int32_t fallback) {
    if (mrb_integer_p(v)) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mrb_integer(v))));
    if (mrb_float_p(v)) return f64_to_i32(static_cast<double>(mrb_float(v)));
    return fallback;
}

inline float f32_or(mrb_value v, float fallback) {
    if (mrb_integer_p(v)) return static_cast<float>(mrb_integer(v));
    if (mrb_float_p(v)) return static_cast<float>(mrb_float(v));
    return fallback;
}

constexpr RenderStr kAbsent{nullptr, 0};
constexpr RenderStr kPixel{"pixel", 5};

// A String's bytes, embedded NULs included; anything else is the absent string.
RenderStr string_bytes(mrb_value v) {
    if (!mrb_string_p(v)) return kAbsent;
    return RenderStr{RSTRING_PTR(v), static_cast<int64_t>(RSTRING_LEN(v))};
}

// A String's bytes up to its first NUL (image paths name files).
RenderStr path_bytes(mrb_value v) {
    const char* p = RSTRING_PTR(v);
    const int64_t n = static_cast<int64_t>(RSTRING_LEN(v));
    const void* nul = std::memchr(p, 0, static_cast<size_t>(n));
    return RenderStr{p, nul ? static_cast<const char*>(nul) - p : n};
}

// The image a sprite or triangle names, and the TextureScaleEnum of that image.
RenderStr image_path(mrb_state* mrb, mrb_value path, const TextureAtlasLookup& atlas, int32_t texture_scale_enum,
                     int32_t* texture_scale) {
    *texture_scale = TEXTURE_SCALE_100;
    if (mrb_string_p(path)) {
        if (atlas.found && atlas.entry) {
            for (int i = 0; i < TEXTURE_SCALE_SLOTS; ++i) {
                const TextureAtlasVariant& variant = atlas.entry->variants[i];
                if (kTextureScales[i] == texture_scale_enum && variant.path) {
                    *texture_scale = variant.texture_scale_enum;
                    return RenderStr{variant.path, static_cast<int64_t>(std::strlen(variant.path))};
                }
            }
        }
        return path_bytes(path);
    }
    if (mrb_symbol_p(path)) {
        mrb_int length = 0;
        const char* name = mrb_sym_name_len(mrb, mrb_symbol(path), &length);
        if (name) return RenderStr{name, static_cast<int64_t>(length)};
    }
    return kPixel;
}

mrb_value call0(mrb_state* mrb, mrb_value object, mrb_sym name) { return draw_call(mrb, object, name, 0, nullptr); }

// ---- A bad sprite skips itself ----
// Each sprite is read in its own exception scope: an exception an earlier item of the step left
// pending waits aside meanwhile (the pass encoder logs it when the step's encoding ends), and one
// this sprite's reads raise is reported here and cleared, so the sprite drops itself and nothing
// after it. A game that pushes the same bad sprite every tick must not fill the log: each failure
// (the sprite's class, what failed and how) is logged once per VM, and at most kSpriteReportSlots
// of them.

constexpr int kSpriteReportSlots = 64;
constexpr int kMaxFailedNames = static_cast<int>(SPRITE_ATTR_COUNT) + static_cast<int>(TRIANGLE_ATTR_COUNT);

struct SpriteReportKey {
    struct RClass* klass;   // the sprite's class, or the exception's for a failure without an object
    struct RClass* error;   // the exception's class when a method raised; NULL when names were missing
    uint32_t names_hash;    // the names that failed, in call order
};

struct SpriteReports {
    SpriteReportKey seen[kSpriteReportSlots];
    int count;
    bool full_noted;
    const void* default_method_missing;  // the framework's Object#method_missing when the VM booted
    mrb_sym method_missing;
};
SpriteReports g_sprite_reports;

const void* method_identity(mrb_method_t m) {
    if (MRB_METHOD_UNDEF_P(m)) return nullptr;
    if (MRB_METHOD_FUNC_P(m)) return reinterpret_cast<const void*>(MRB_METHOD_FUNC(m));
    return MRB_METHOD_PROC(m);
}

const void* method_missing_of(mrb_state* mrb, struct RClass* klass) {
    return method_identity(mrb_method_search_vm(mrb, &klass, g_sprite_reports.method_missing));
}

// A class already reported for names it lacks: its sprites are read again every tick, and each
// missing name would go through method_missing (which builds suggestions) only to raise again.
bool class_lacked_names(struct RClass* klass) {
    for (int i = 0; i < g_sprite_reports.count; ++i) {
        if (g_sprite_reports.seen[i].klass == klass && g_sprite_reports.seen[i].error == nullptr) return true;
    }
    return false;
}

// True the first time a failure is seen; logs once that later new failures go unreported.
bool sprite_report_first_time(const SpriteReportKey& key) {
    SpriteReports& r = g_sprite_reports;
    for (int i = 0; i < r.count; ++i) {
        const SpriteReportKey& k = r.seen[i];
        if (k.klass == key.klass && k.error == key.error && k.names_hash == key.names_hash) return false;
    }
    if (r.count == kSpriteReportSlots) {
        if (!r.full_noted) {
            log_error("Draw", "Ruby exception: more kinds of bad sprites than are logged; fix the ones above and run again.");
            r.full_noted = true;
        }
        return false;
    }
    r.seen[r.count++] = key;
    return true;
}

uint32_t names_hash(const mrb_sym* names, int count) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < count; ++i) h = (h ^ static_cast<uint32_t>(names[i])) * 16777619u;
    return h;
}

uint32_t text_hash(mrb_value text) {
    uint32_t h = 2166136261u;
    for (mrb_int i = 0; i < RSTRING_LEN(text); ++i) h = (h ^ static_cast<uint8_t>(RSTRING_PTR(text)[i])) * 16777619u;
    return h;
}

// A value's text for a log line (to_s or inspect, cut to `limit` bytes), or `fallback` when the
// call raises or answers no String. Runs Ruby: only on the first report of a failure.
mrb_value text_of(mrb_state* mrb, mrb_value value, mrb_sym method, mrb_int limit, const char* fallback) {
    mrb_value text = draw_call(mrb, value, method, 0, nullptr);
    if (mrb->exc || !mrb_string_p(text)) {
        mrb->exc = nullptr;
        return mrb_str_new_cstr(mrb, fallback);
    }
    if (RSTRING_LEN(text) > limit) {
        text = mrb_str_substr(mrb, text, 0, limit);
        mrb_str_cat_lit(mrb, text, "...");
    }
    return text;
}

void log_ruby_text(mrb_value text) {
    log_error("Draw", "%.*s", static_cast<int>(RSTRING_LEN(text)), RSTRING_PTR(text));
}

// The exception pending in the VM, as the sprite encoder meets it: logged once per exception
// class and message, then cleared.
void report_pending_exception(mrb_state* mrb) {
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;  // to_s must run as a clean call
    mrb_gc_protect(mrb, exc);
    const mrb_value text = text_of(mrb, exc, g_names.to_s, 400, "(exception without message)");
    if (sprite_report_first_time(SpriteReportKey{mrb_obj_class(mrb, exc), nullptr, text_hash(text)})) {
        mrb_value line = mrb_str_new_lit(mrb, "Ruby exception: ");
        mrb_str_cat_str(mrb, line, text);
        mrb_str_cat_lit(mrb, line, " (the sprite is not drawn)");
        log_ruby_text(line);
    }
    mrb_gc_arena_restore(mrb, arena);
}

// Opens a sprite's exception scope: an exception an earlier item left pending waits aside (rooted,
// since Ruby may run before it is put back).
struct RObject* begin_sprite_scope(mrb_state* mrb) {
    struct RObject* earlier = mrb->exc;
    if (earlier) {
        mrb_gc_protect(mrb, mrb_obj_value(earlier));
        mrb->exc = nullptr;
    }
    return earlier;
}

// Closes it: the sprite's own exception, if one is still pending, is reported and cleared, and the
// earlier one comes back.
void end_sprite_scope(mrb_state* mrb, struct RObject* earlier) {
    if (mrb->exc) report_pending_exception(mrb);
    mrb->exc = earlier;
}

// What the attribute calls of one object sprite met: the names that raised, and the first
// exception of a method that exists (a missing one needs no exception to explain it).
struct AttrReads {
    mrb_value object;
    bool skip_missing;     // names the object lacks fail without a call (see class_lacked_names)
    mrb_sym failed[kMaxFailedNames];
    int failed_count;
    mrb_value error;       // nil, or the first exception raised by an existing method
    mrb_sym error_name;
};

mrb_value read_attr(mrb_state* mrb, AttrReads* reads, mrb_sym name) {
    if (reads->skip_missing && !mrb_respond_to(mrb, reads->object, name)) {
        if (reads->failed_count < kMaxFailedNames) reads->failed[reads->failed_count++] = name;
        return mrb_nil_value();
    }
    const mrb_value value = draw_call(mrb, reads->object, name, 0, nullptr);
    if (!mrb->exc) return value;
    const mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;  // the next attribute's call runs clean
    if (reads->failed_count < kMaxFailedNames) reads->failed[reads->failed_count++] = name;
    if (mrb_nil_p(reads->error) && mrb_respond_to(mrb, reads->object, name)) {
        mrb_gc_protect(mrb, exc);
        reads->error = exc;
        reads->error_name = name;
    }
    return mrb_nil_value();
}

// One line a developer can act on: the class, the names it lacks (or the method that raised, with
// the exception and where it was raised), the object, and the fix.
void report_bad_object_sprite(mrb_state* mrb, const AttrReads& reads, bool triangle) {
    struct RClass* error_class = mrb_nil_p(reads.error) ? nullptr : mrb_obj_class(mrb, reads.error);
    const SpriteReportKey key{mrb_obj_class(mrb, reads.object), error_class,
                              names_hash(reads.failed, reads.failed_count)};
    if (!sprite_report_first_time(key)) return;
    const char* kind = triangle ? "triangle (its w and h are nil)" : "sprite";
    mrb_value line = mrb_str_new_lit(mrb, "Ruby exception: ");
    if (error_class == nullptr) {
        mrb_str_cat_cstr(mrb, line, "an object ");
        mrb_str_cat_cstr(mrb, line, kind);
        mrb_str_cat_lit(mrb, line, " of class ");
        mrb_str_cat_cstr(mrb, line, mrb_obj_classname(mrb, reads.object));
        mrb_str_cat_lit(mrb, line, " does not answer ");
        for (int i = 0; i < reads.failed_count; ++i) {
            if (i > 0) mrb_str_cat_lit(mrb, line, ", ");
            mrb_str_cat_cstr(mrb, line, mrb_sym_name(mrb, reads.failed[i]));
        }
        mrb_str_cat_lit(mrb, line, ", so it is not drawn: ");
        mrb_str_cat_str(mrb, line, text_of(mrb, reads.object, mrb_intern_lit(mrb, "inspect"), 160, "(no inspect)"));
        mrb_str_cat_lit(mrb, line, ". Call attr_sprite in the class (it answers every sprite name), "
                                   "or define these methods (nil gives the default).");
    } else {
        mrb_str_cat_cstr(mrb, line, mrb_obj_classname(mrb, reads.object));
        mrb_str_cat_lit(mrb, line, "#");
        mrb_str_cat_cstr(mrb, line, mrb_sym_name(mrb, reads.error_name));
        mrb_str_cat_lit(mrb, line, " raised ");
        mrb_str_cat_cstr(mrb, line, mrb_class_name(mrb, error_class));
        mrb_str_cat_lit(mrb, line, ": ");
        mrb_str_cat_str(mrb, line, text_of(mrb, reads.error, g_names.to_s, 400, "(exception without message)"));
        const mrb_value backtrace = mrb_exc_backtrace(mrb, reads.error);
        if (mrb_array_p(backtrace) && RARRAY_LEN(backtrace) > 0 && mrb_string_p(RARRAY_PTR(backtrace)[0])) {
            mrb_str_cat_lit(mrb, line, " (");
            mrb_str_cat_str(mrb, line, RARRAY_PTR(backtrace)[0]);
            mrb_str_cat_lit(mrb, line, ")");
        }
        mrb_str_cat_lit(mrb, line, ", so this ");
        mrb_str_cat_cstr(mrb, line, kind);
        mrb_str_cat_lit(mrb, line, " is not drawn. Make the method answer a number or nil.");
    }
    log_ruby_text(line);
}

// Name-cache slots of the sprite and triangle attributes, in SpriteAttr / TriangleAttr order.
constexpr mrb_sym NameCache::* kSpriteNames[SPRITE_ATTR_COUNT] = {
    &NameCache::x, &NameCache::y, &NameCache::w, &NameCache::h, &NameCache::path, &NameCache::angle,
    &NameCache::a, &NameCache::r, &NameCache::g, &NameCache::b, &NameCache::tile_x, &NameCache::tile_y,
    &NameCache::tile_w, &NameCache::tile_h, &NameCache::flip_horizontally, &NameCache::flip_vertically,
    &NameCache::angle_anchor_x, &NameCache::angle_anchor_y, &NameCache::source_x, &NameCache::source_y,
    &NameCache::source_w, &NameCache::source_h, &NameCache::blendmode_enum, &NameCache::anchor_x,
    &NameCache::anchor_y, &NameCache::scale_quality_enum,
};

constexpr mrb_sym NameCache::* kSpriteIvars[SPRITE_ATTR_COUNT] = {
    &NameCache::iv_x, &NameCache::iv_y, &NameCache::iv_w, &NameCache::iv_h, &NameCache::iv_path,
    &NameCache::iv_angle, &NameCache::iv_a, &NameCache::iv_r, &NameCache::iv_g, &NameCache::iv_b,
    &NameCache::iv_tile_x, &NameCache::iv_tile_y, &NameCache::iv_tile_w, &NameCache::iv_tile_h,
    &NameCache::iv_flip_horizontally, &NameCache::iv_flip_vertically, &NameCache::iv_angle_anchor_x,
    &NameCache::iv_angle_anchor_y, &NameCache::iv_source_x, &NameCache::iv_source_y, &NameCache::iv_source_w,
    &NameCache::iv_source_h, &NameCache::iv_blendmode_enum, &NameCache::iv_anchor_x, &NameCache::iv_anchor_y,
    &NameCache::iv_scale_quality_enum,
};

constexpr mrb_sym NameCache::* kTriangleNames[TRIANGLE_ATTR_COUNT] = {
    &NameCache::x, &NameCache::y, &NameCache::x2, &NameCache::y2, &NameCache::x3, &NameCache::y3,
    &NameCache::r, &NameCache::g, &NameCache::b, &NameCache::a, &NameCache::path, &NameCache::source_x,
    &NameCache::source_y, &NameCache::source_x2, &NameCache::source_y2, &NameCache::source_x3,
    &NameCache::source_y3, &NameCache::blendmode_enum, &NameCache::r2, &NameCache::g2, &NameCache::b2,
    &NameCache::a2, &NameCache::r3, &NameCache::g3, &NameCache::b3, &NameCache::a3,
};

constexpr mrb_sym NameCache::* kTriangleIvars[TRIANGLE_ATTR_COUNT] = {
    &NameCache::iv_x, &NameCache::iv_y, &NameCache::iv_x2, &NameCache::iv_y2, &NameCache::iv_x3,
    &NameCache::iv_y3, &NameCache::iv_r, &NameCache::iv_g, &NameCache::iv_b, &NameCache::iv_a,
    &NameCache::iv_path, &NameCache::iv_source_x, &NameCache::iv_source_y, &NameCache::iv_source_x2,
    &NameCache::iv_source_y2, &NameCache::iv_source_x3, &NameCache::iv_source_y3, &NameCache::iv_blendmode_enum,
    &NameCache::iv_r2, &NameCache::iv_g2, &NameCache::iv_b2, &NameCache::iv_a2, &NameCache::iv_r3,
    &NameCache::iv_g3, &NameCache::iv_b3, &NameCache::iv_a3,
};

// Sprite attribute of a Hash key or of an instance variable name: a small open-addressed table
// from symbol id to SpriteAttr (and kSourceX3 for the triangle marker), built from the name cache on
// first use and again whenever the cache holds other ids (a new VM). One table probe replaces a
// scan of every attribute name.
constexpr int kSourceX3 = SPRITE_ATTR_COUNT;
constexpr int kKeyNames = SPRITE_ATTR_COUNT + 1;
constexpr uint32_t kKeySlots = 128;  // power of two, well above kKeyNames

struct SpriteKeyTable {
    mrb_sym names[kKeyNames] = {};  // the ids the table was built from
    mrb_sym slot_sym[kKeySlots] = {};
    int8_t slot_attr[kKeySlots] = {};
};

SpriteKeyTable g_sprite_keys;   // Hash keys (:x ...)
SpriteKeyTable g_sprite_ivars;  // instance variables (@x ...)

inline uint32_t key_slot(mrb_sym id) { return (static_cast<uint32_t>(id) * 2654435761u) >> 25; }

const SpriteKeyTable& sprite_table(SpriteKeyTable& t, const mrb_sym (&names)[kKeyNames]) {
    if (std::memcmp(names, t.names, sizeof names) == 0) return t;
    t = SpriteKeyTable{};
    std::memcpy(t.names, names, sizeof names);
    for (int i = 0; i < kKeyNames; ++i) {
        uint32_t slot = key_slot(names[i]);
        while (t.slot_sym[slot] != 0 && t.slot_sym[slot] != names[i]) slot = (slot + 1) & (kKeySlots - 1);
        if (t.slot_sym[slot] == 0) {
            t.slot_sym[slot] = names[i];
            t.slot_attr[slot] = static_cast<int8_t>(i);
        }
    }
    return t;
}

const SpriteKeyTable& sprite_keys() {
    mrb_sym names[kKeyNames];
    for (int i = 0; i < SPRITE_ATTR_COUNT; ++i) names[i] = g_names.*kSpriteNames[i];
    names[kSourceX3] = g_names.source_x3;
    return sprite_table(g_sprite_keys, names);
}

const SpriteKeyTable& sprite_ivars() {
    mrb_sym names[kKeyNames];
    for (int i = 0; i < SPRITE_ATTR_COUNT; ++i) names[i] = g_names.*kSpriteIvars[i];
    names[kSourceX3] = g_names.iv_source_x3;
    return sprite_table(g_sprite_ivars, names);
}

// The attribute a key names, or -1.
inline int sprite_key_attr(const SpriteKeyTable& t, mrb_sym id) {
    for (uint32_t slot = key_slot(id);; slot = (slot + 1) & (kKeySlots - 1)) {
        if (t.slot_sym[slot] == id) return t.slot_attr[slot];
        if (t.slot_sym[slot] == 0) return -1;
    }
}

// One walk over a sprite Hash: the attribute values (nil ones stay absent) and :source_x3's.
struct SpriteHashScan {
    const SpriteKeyTable* keys;
    SpriteValues* values;
    mrb_value source_x3;
};

int sprite_hash_entry(mrb_state*, mrb_value key, mrb_value value, void* data) {
    if (!mrb_symbol_p(key)) return 0;
    SpriteHashScan* scan = static_cast<SpriteHashScan*>(data);
    const int attr = sprite_key_attr(*scan->keys, mrb_symbol(key));
    if (attr < 0) return 0;
    if (attr == kSourceX3) scan->source_x3 = value;
    else if (!mrb_nil_p(value)) scan->values->v[attr] = value;
    return 0;  // go on with the next entry
}

// The same walk over an object's instance variables (an unset variable reads nil, as absent).
int sprite_ivar_entry(mrb_state*, mrb_sym name, mrb_value value, void* data) {
    SpriteHashScan* scan = static_cast<SpriteHashScan*>(data);
    const int attr = sprite_key_attr(*scan->keys, name);
    if (attr < 0) return 0;
    if (attr == kSourceX3) scan->source_x3 = value;
    else if (!mrb_nil_p(value)) scan->values->v[attr] = value;
    return 0;  // go on with the next variable
}

// True when a lookup of a key the Hash lacks gives nil: no default value or proc, and `default`
// is still the built-in (a Ruby method would be called by the lookup).
bool hash_misses_are_nil(mrb_state* mrb, mrb_value hash) {
    if (MRB_RHASH_DEFAULT_P(hash)) return false;
    struct RClass* c = mrb_class(mrb, hash);
    const mrb_method_t m = mrb_method_search_vm(mrb, &c, g_names.hash_default);
    return !MRB_METHOD_UNDEF_P(m) && MRB_METHOD_CFUNC_P(m);
}

// Fills one accessibility node from a Hash; anything that is not a Hash, or a text that is not a
// String, counts as absent. Reads without default procs, so two reads of one node agree.
void a11y_node_from(mrb_state* mrb, mrb_value item, RenderA11yNode* node) {
    *node = RenderA11yNode{kAbsent, kAbsent, kAbsent, kAbsent, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!mrb_hash_p(item)) return;
    const mrb_value nil = mrb_nil_value();
    node->id = string_bytes(mrb_hash_fetch(mrb, item, mrb_symbol_value(g_names.a11y_id), nil));
    node->text = string_bytes(mrb_hash_fetch(mrb, item, mrb_symbol_value(g_names.a11y_text), nil));
    node->trait = string_bytes(mrb_hash_fetch(mrb, item, mrb_symbol_value(g_names.a11y_trait), nil));
    node->notification_target =
        string_bytes(mrb_hash_fetch(mrb, item, mrb_symbol_value(g_names.a11y_notification_target), nil));
    node->x = f32_or(mrb_hash_fetch(mrb, item, g_names.key.x, nil), 0.0f);
    node->y = f32_or(mrb_hash_fetch(mrb, item, g_names.key.y, nil), 0.0f);
    node->w = f32_or(mrb_hash_fetch(mrb, item, g_names.key.w, nil), 0.0f);
    node->h = f32_or(mrb_hash_fetch(mrb, item, g_names.key.h, nil), 0.0f);
}

}  // namespace

void draw_sprite_reports_forget(mrb_state* mrb) {
    g_sprite_reports = SpriteReports{};
    g_sprite_reports.method_missing = mrb_intern_lit(mrb, "method_missing");
    g_sprite_reports.default_method_missing = method_missing_of(mrb, mrb->object_class);
}

// ---- Conversions ----

mrb_value draw_call(mrb_state* mrb, mrb_value object, mrb_sym name, mrb_int argc, const mrb_value* argv) {
    // The VM would raise a pending exception again at the start of the call, so an earlier failure
    // would empty every later call of the step: set it aside while this call runs.
    struct RObject* pending = mrb->exc;
    mrb->exc = nullptr;
    mrb_value result = mrb_funcall_argv(mrb, object, name, argc, argv);
    if (mrb->exc) return mrb_nil_value();  // this call raised: its exception is now the pending one
    mrb->exc = pending;
    return result;
}

int32_t draw_value_i32_or(mrb_value value, int32_t fallback) { return i32_or(value, fallback); }

float draw_value_f32_or(mrb_value value, float fallback) { return f32_or(value, fallback); }

bool draw_alpha_gate(mrb_value a, int32_t* alpha) {
    if (mrb_nil_p(a)) {
        *alpha = 255;
        return true;
    }
    if (!mrb_integer_p(a) && !mrb_float_p(a)) return false;
    *alpha = draw_value_i32_or(a, 0);
    return *alpha != 0;
}

void sprite_values_init(SpriteValues* values) {
    for (mrb_value& v : values->v) v = mrb_nil_value();
}

void triangle_values_init(TriangleValues* values) {
    for (mrb_value& v : values->v) v = mrb_nil_value();
}

TextureAtlasLookup atlas_lookup(mrb_state*, mrb_value path) {
    if (!mrb_string_p(path)) return TextureAtlasLookup{false, nullptr};
    const RenderStr key = path_bytes(path);
    return texture_atlas_find(key.data, static_cast<size_t>(key.length));
}

// ---- Encoders ----

void rcmd_write_sprite(mrb_state* mrb, const DrawTarget& target, const TextureAtlasLookup& atlas, const SpriteValues& sv) {
    if (mrb->exc) {  // this sprite's reads raised (the readers set earlier exceptions aside)
        report_pending_exception(mrb);
        return;
    }
    const mrb_value* v = sv.v;
    int32_t alpha = 0;
    if (!draw_alpha_gate(v[SPRITE_A], &alpha)) return;
    if (target.buffer == nullptr) return;

    RenderSprite s;
    s.path = image_path(mrb, v[SPRITE_PATH], atlas, target.texture_scale_enum, &s.texture_scale_enum);
    s.x = f32_or(v[SPRITE_X], 0.0f);
    s.y = f32_or(v[SPRITE_Y], 0.0f);
    s.z = 0.0f;
    s.w = f32_or(v[SPRITE_W], 0.0f);
    s.h = f32_or(v[SPRITE_H], 0.0f);
    s.reserved1 = 0.0f;
    s.reserved2 = 0.0f;
    s.angle = f32_or(v[SPRITE_ANGLE], 0.0f);
    s.r = i32_or(v[SPRITE_R], 255);
    s.g = i32_or(v[SPRITE_G], 255);
    s.b = i32_or(v[SPRITE_B], 255);
    s.a = alpha;
    s.tile_x = f32_or(v[SPRITE_TILE_X], 0.0f);
    s.tile_y = f32_or(v[SPRITE_TILE_Y], 0.0f);
    s.tile_w = f32_or(v[SPRITE_TILE_W], -1.0f);
    s.tile_h = f32_or(v[SPRITE_TILE_H], -1.0f);
    s.source_x = f32_or(v[SPRITE_SOURCE_X], 0.0f);
    s.source_y = f32_or(v[SPRITE_SOURCE_Y], 0.0f);
    s.source_w = f32_or(v[SPRITE_SOURCE_W], -1.0f);
    s.source_h = f32_or(v[SPRITE_SOURCE_H], -1.0f);
    s.flip_horizontally = mrb_test(v[SPRITE_FLIP_HORIZONTALLY]) ? 1 : 0;
    s.flip_vertically = mrb_test(v[SPRITE_FLIP_VERTICALLY]) ? 1 : 0;
    s.angle_anchor_x = f32_or(v[SPRITE_ANGLE_ANCHOR_X], 0.5f);
    s.angle_anchor_y = f32_or(v[SPRITE_ANGLE_ANCHOR_Y], 0.5f);
    s.blendmode_enum = i32_or(v[SPRITE_BLENDMODE_ENUM], BLEND_MODE_ALPHA);
    s.anchor_x = f32_or(v[SPRITE_ANCHOR_X], 0.0f);
    s.anchor_y = f32_or(v[SPRITE_ANCHOR_Y], 0.0f);
    s.scale_quality_enum = i32_or(v[SPRITE_SCALE_QUALITY_ENUM], target.scale_quality);
    rstream_write_sprite(target.buffer, s);
}

void rcmd_write_triangle(mrb_state* mrb, const DrawTarget& target, const TextureAtlasLookup& atlas,
                         const TriangleValues& tv) {
    mrb_value v[TRIANGLE_ATTR_COUNT];
    std::memcpy(v, tv.v, sizeof v);
    // Vertex colours fall back along the vertices: 2 from 1, then 3 from 2.
    for (int i = 0; i < 4; ++i) {
        if (mrb_nil_p(v[TRIANGLE_R2 + i])) v[TRIANGLE_R2 + i] = v[TRIANGLE_R + i];
        if (mrb_nil_p(v[TRIANGLE_R3 + i])) v[TRIANGLE_R3 + i] = v[TRIANGLE_R2 + i];
    }
    int32_t alpha = 0;
    if (!draw_alpha_gate(v[TRIANGLE_A], &alpha)) return;
    if (target.buffer == nullptr) return;

    RenderTriangle t;
    t.x = f32_or(v[TRIANGLE_X], 0.0f);
    t.y = f32_or(v[TRIANGLE_Y], 0.0f);
    t.z = 0.0f;
    t.x2 = f32_or(v[TRIANGLE_X2], 0.0f);
    t.y2 = f32_or(v[TRIANGLE_Y2], 0.0f);
    t.z2 = 0.0f;
    t.x3 = f32_or(v[TRIANGLE_X3], 0.0f);
    t.y3 = f32_or(v[TRIANGLE_Y3], 0.0f);
    t.z3 = 0.0f;
    t.r = i32_or(v[TRIANGLE_R], 255);
    t.g = i32_or(v[TRIANGLE_G], 255);
    t.b = i32_or(v[TRIANGLE_B], 255);
    t.a = alpha;
    t.path = image_path(mrb, v[TRIANGLE_PATH], atlas, target.texture_scale_enum, &t.texture_scale_enum);
    t.source_x = f32_or(v[TRIANGLE_SOURCE_X], 0.0f);
    t.source_y = f32_or(v[TRIANGLE_SOURCE_Y], 0.0f);
    t.source_x2 = f32_or(v[TRIANGLE_SOURCE_X2], 0.0f);
    t.source_y2 = f32_or(v[TRIANGLE_SOURCE_Y2], 0.0f);
    t.source_x3 = f32_or(v[TRIANGLE_SOURCE_X3], 0.0f);
    t.source_y3 = f32_or(v[TRIANGLE_SOURCE_Y3], 0.0f);
    t.blendmode_enum = i32_or(v[TRIANGLE_BLENDMODE_ENUM], BLEND_MODE_ALPHA);
    t.r2 = i32_or(v[TRIANGLE_R2], 255);
    t.g2 = i32_or(v[TRIANGLE_G2], 255);
    t.b2 = i32_or(v[TRIANGLE_B2], 255);
    t.a2 = i32_or(v[TRIANGLE_A2], 255);
    t.r3 = i32_or(v[TRIANGLE_R3], 255);
    t.g3 = i32_or(v[TRIANGLE_G3], 255);
    t.b3 = i32_or(v[TRIANGLE_B3], 255);
    t.a3 = i32_or(v[TRIANGLE_A3], 255);
    rstream_write_triangle(target.buffer, t);
}

void rcmd_write_rect(mrb_state*, MessageBuffer* buffer, int32_t op, const RectValues& v) {
    int32_t alpha = 0;
    if (!draw_alpha_gate(v.a, &alpha)) return;
    if (buffer == nullptr) return;
    RenderRect rect;
    rect.x = f32_or(v.x, 0.0f);
    rect.y = f32_or(v.y, 0.0f);
    rect.z = 0.0f;
    rect.w = f32_or(v.w, 0.0f);
    rect.h = f32_or(v.h, 0.0f);
    rect.r = i32_or(v.r, 0);
    rect.g = i32_or(v.g, 0);
    rect.b = i32_or(v.b, 0);
    rect.a = alpha;
    rect.blendmode_enum = i32_or(v.blendmode_enum, BLEND_MODE_ALPHA);
    rect.anchor_x = f32_or(v.anchor_x, 0.0f);
    rect.anchor_y = f32_or(v.anchor_y, 0.0f);
    rstream_write_rect(buffer, op, rect);
}

void rcmd_write_solid(mrb_state* mrb, MessageBuffer* buffer, const RectValues& rect) {
    rcmd_write_rect(mrb, buffer, RENDER_OP_SOLID, rect);
}

void rcmd_write_label(mrb_state* mrb, MessageBuffer* buffer, const LabelValues& v) {
    int32_t alpha = 0;
    if (!draw_alpha_gate(v.a, &alpha)) return;

    // The text is settled first: to_s is script code and may raise. Its result stays in the arena
    // until the record is written.
    const int arena = mrb_gc_arena_save(mrb);
    RenderStr text = string_bytes(v.text);
    if (!mrb_string_p(v.text)) text = string_bytes(call0(mrb, v.text, g_names.to_s));
    if (buffer == nullptr) {
        mrb_gc_arena_restore(mrb, arena);
        return;
    }

    RenderLabel l;
    l.x = f32_or(v.x, 0.0f);
    l.y = f32_or(v.y, 0.0f);
    l.z = f32_or(v.z, 0.0f);
    l.text = text;
    l.font = string_bytes(v.font);
    l.size_enum = f32_or(v.size_enum, 0.0f);
    l.alignment_enum = i32_or(v.alignment_enum, 0);
    l.r = i32_or(v.r, 0);
    l.g = i32_or(v.g, 0);
    l.b = i32_or(v.b, 0);
    l.a = alpha;
    l.vertical_alignment_enum = i32_or(v.vertical_alignment_enum, 2);
    l.blendmode_enum = i32_or(v.blendmode_enum, BLEND_MODE_ALPHA);
    l.size_px = f32_or(v.size_px, -1.0f);
    l.anchor_x_given = mrb_nil_p(v.anchor_x) ? 0 : 1;
    l.anchor_x = f32_or(v.anchor_x, 0.0f);
    l.anchor_y_given = mrb_nil_p(v.anchor_y) ? 0 : 1;
    l.anchor_y = f32_or(v.anchor_y, 0.0f);
    rstream_write_label(buffer, l);
    mrb_gc_arena_restore(mrb, arena);
}

void rcmd_write_line(mrb_state*, MessageBuffer* buffer, const LineValues& v) {
    if (buffer == nullptr) return;
    RenderLine l;
    l.x = f32_or(v.x, 0.0f);
    l.y = f32_or(v.y, 0.0f);
    l.z = 0.0f;
    if (mrb_nil_p(v.y2)) {
        // Without y2 the line runs from (x, y) by (w, h), whatever x2 says.
        l.x2 = l.x + f32_or(v.w, 0.0f);
        l.y2 = l.y + f32_or(v.h, 0.0f);
    } else {
        l.x2 = f32_or(v.x2, 0.0f);
        l.y2 = f32_or(v.y2, 0.0f);
    }
    l.r = i32_or(v.r, 0);
    l.g = i32_or(v.g, 0);
    l.b = i32_or(v.b, 0);
    l.a = i32_or(v.a, 255);
    l.blendmode_enum = i32_or(v.blendmode_enum, BLEND_MODE_ALPHA);
    rstream_write_line(buffer, l);
}

void rcmd_write_a11y_nodes(mrb_state* mrb, MessageBuffer* buffer, mrb_value nodes) {
    if (buffer == nullptr || !mrb_array_p(nodes)) return;
    const mrb_int length = RARRAY_LEN(nodes);
    if (length > INT32_MAX) return;
    const int32_t count = static_cast<int32_t>(length);

    // First the size of the whole record, so that it is reserved and written in one piece.
    RenderA11yNode node;
    uint64_t node_bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        a11y_node_from(mrb, mrb_ary_ref(mrb, nodes, i), &node);
        const uint64_t size = rstream_a11y_node_size(node);
        if (size == UINT64_MAX) return;
        node_bytes += size;
    }
    if (!rstream_write_a11y_begin(buffer, count, node_bytes)) return;
    for (int32_t i = 0; i < count; ++i) {
        a11y_node_from(mrb, mrb_ary_ref(mrb, nodes, i), &node);
        rstream_write_a11y_node(buffer, node);
    }
}

// ---- Readers ----

void prim_sprite_from_hash(mrb_state* mrb, const DrawTarget& target, mrb_value hash) {
    if (!mrb_hash_p(hash)) return;
    struct RObject* earlier = begin_sprite_scope(mrb);
    SpriteValues s;
    sprite_values_init(&s);
    s.v[SPRITE_BLENDMODE_ENUM] = mrb_fixnum_value(BLEND_MODE_ALPHA);
    SpriteHashScan scan{&sprite_keys(), &s, mrb_nil_value()};
    mrb_value source_x3;
    mrb_value path;
    if (hash_misses_are_nil(mrb, hash)) {
        // One walk over the entries reads every attribute, :source_x3 and :path included.
        mrb_hash_foreach(mrb, mrb_hash_ptr(hash), sprite_hash_entry, &scan);
        source_x3 = scan.source_x3;
        path = s.v[SPRITE_PATH];
    } else {
        // A default may run Ruby (and even store the key): look up first, then walk.
        source_x3 = mrb_hash_get(mrb, hash, g_names.key.source_x3);
        path = mrb->exc ? mrb_nil_value() : mrb_hash_get(mrb, hash, g_names.key.path);  // the first failure is the one told
        mrb_hash_foreach(mrb, mrb_hash_ptr(hash), sprite_hash_entry, &scan);
    }
    const TextureAtlasLookup atlas = atlas_lookup(mrb, path);

    if (!mrb_nil_p(source_x3)) {
        TriangleValues t;
        for (int i = 0; i < TRIANGLE_ATTR_COUNT; ++i) {
            t.v[i] = mrb_hash_fetch(mrb, hash, mrb_symbol_value(g_names.*kTriangleNames[i]), mrb_nil_value());
        }
        if (!mrb->exc) rcmd_write_triangle(mrb, target, atlas, t);
    } else {
        rcmd_write_sprite(mrb, target, atlas, s);
    }
    end_sprite_scope(mrb, earlier);
}

void prim_sprite_from_ivars(mrb_state* mrb, const DrawTarget& target, mrb_value object) {
    // One walk over the variables the object has (usually a handful) instead of 28 lookups.
    struct RObject* earlier = begin_sprite_scope(mrb);
    SpriteValues s;
    sprite_values_init(&s);
    SpriteHashScan scan{&sprite_ivars(), &s, mrb_nil_value()};
    mrb_iv_foreach(mrb, object, sprite_ivar_entry, &scan);
    const mrb_value source_x3 = scan.source_x3;
    const TextureAtlasLookup atlas = atlas_lookup(mrb, s.v[SPRITE_PATH]);

    if (!mrb_nil_p(source_x3)) {
        TriangleValues t;
        for (int i = 0; i < TRIANGLE_ATTR_COUNT; ++i) t.v[i] = mrb_iv_get(mrb, object, g_names.*kTriangleIvars[i]);
        rcmd_write_triangle(mrb, target, atlas, t);
    } else {
        rcmd_write_sprite(mrb, target, atlas, s);
    }
    end_sprite_scope(mrb, earlier);
}

void prim_sprite_from_methods(mrb_state* mrb, const DrawTarget& target, mrb_value object) {
    if (mrb_respond_to(mrb, object, g_names.draw_override)) {
        mrb_value ffi_draw = target.ffi_draw;
        draw_call(mrb, object, g_names.draw_override, 1, &ffi_draw);
        return;
    }
    // Values returned by the calls stay in the arena until the record is written.
    const int arena = mrb_gc_arena_save(mrb);
    struct RObject* earlier = begin_sprite_scope(mrb);
    // Every name is asked even after one failed, so the report lists all that are missing.
    AttrReads reads;
    reads.object = object;
    struct RClass* klass = mrb_class(mrb, object);
    // Only while the class still falls back on the framework's method_missing does a name it
    // lacks surely raise; a method_missing of its own may answer it.
    reads.skip_missing = g_sprite_reports.default_method_missing != nullptr && class_lacked_names(klass) &&
                         method_missing_of(mrb, klass) == g_sprite_reports.default_method_missing;
    reads.failed_count = 0;
    reads.error = mrb_nil_value();
    reads.error_name = 0;
    const mrb_value w = read_attr(mrb, &reads, g_names.w);
    const mrb_value h = read_attr(mrb, &reads, g_names.h);
    const mrb_value path = read_attr(mrb, &reads, g_names.path);
    const TextureAtlasLookup atlas = atlas_lookup(mrb, path);
    const mrb_value x = read_attr(mrb, &reads, g_names.x);
    const mrb_value y = read_attr(mrb, &reads, g_names.y);

    // Nil w and h make a triangle; a w and h that could not be read make a bad sprite.
    const bool wh_failed = reads.failed_count > 0 && (reads.failed[0] == g_names.w || reads.failed[0] == g_names.h);
    const bool triangle = mrb_nil_p(w) && mrb_nil_p(h) && !wh_failed;
    if (triangle) {
        TriangleValues t;
        t.v[TRIANGLE_X] = x;
        t.v[TRIANGLE_Y] = y;
        t.v[TRIANGLE_PATH] = path;
        for (int i = 0; i < TRIANGLE_ATTR_COUNT; ++i) {
            if (i == TRIANGLE_X || i == TRIANGLE_Y || i == TRIANGLE_PATH) continue;
            t.v[i] = read_attr(mrb, &reads, g_names.*kTriangleNames[i]);
        }
        if (reads.failed_count == 0) rcmd_write_triangle(mrb, target, atlas, t);
    } else {
        SpriteValues s;
        s.v[SPRITE_X] = x;
        s.v[SPRITE_Y] = y;
        s.v[SPRITE_PATH] = path;
        for (int i = 0; i < SPRITE_ATTR_COUNT; ++i) {
            if (i == SPRITE_X || i == SPRITE_Y || i == SPRITE_PATH) continue;
            s.v[i] = read_attr(mrb, &reads, g_names.*kSpriteNames[i]);
        }
        if (reads.failed_count == 0) rcmd_write_sprite(mrb, target, atlas, s);
    }
    if (reads.failed_count > 0) report_bad_object_sprite(mrb, reads, triangle);
    end_sprite_scope(mrb, earlier);
    mrb_gc_arena_restore(mrb, arena);
}

void prim_line_from_hash(mrb_state* mrb, MessageBuffer* buffer, mrb_value hash) {
    if (!mrb_hash_p(hash)) return;
    const NameCacheKeys& k = g_names.key;
    LineValues v;
    v.x = mrb_hash_get(mrb, hash, k.x);
    v.y = mrb_hash_get(mrb, hash, k.y);
    v.w = mrb_hash_get(mrb, hash, k.w);
    v.h = mrb_hash_get(mrb, hash, k.h);
    v.x2 = mrb_hash_get(mrb, hash, k.x2);
    v.y2 = mrb_hash_get(mrb, hash, k.y2);
    v.r = mrb_hash_get(mrb, hash, k.r);
    v.g = mrb_hash_get(mrb, hash, k.g);
    v.b = mrb_hash_get(mrb, hash, k.b);
    v.a = mrb_hash_get(mrb, hash, k.a);
    v.blendmode_enum = mrb_hash_get(mrb, hash, k.blendmode_enum);
    rcmd_write_line(mrb, buffer, v);
}

void prim_label_from_hash(mrb_state* mrb, MessageBuffer* buffer, mrb_value hash) {
    if (!mrb_hash_p(hash)) return;
    const NameCacheKeys& k = g_names.key;
    LabelValues v;
    v.x = mrb_hash_get(mrb, hash, k.x);
    v.y = mrb_hash_get(mrb, hash, k.y);
    v.z = mrb_hash_get(mrb, hash, k.z);
    v.text = mrb_hash_get(mrb, hash, k.text);
    v.font = mrb_hash_get(mrb, hash, k.font);
    v.size_enum = mrb_hash_get(mrb, hash, k.size_enum);
    v.alignment_enum = mrb_hash_get(mrb, hash, k.alignment_enum);
    v.r = mrb_hash_get(mrb, hash, k.r);
    v.g = mrb_hash_get(mrb, hash, k.g);
    v.b = mrb_hash_get(mrb, hash, k.b);
    v.a = mrb_hash_get(mrb, hash, k.a);
    v.vertical_alignment_enum = mrb_hash_get(mrb, hash, k.vertical_alignment_enum);
    v.blendmode_enum = mrb_hash_get(mrb, hash, k.blendmode_enum);
    v.size_px = mrb_hash_get(mrb, hash, k.size_px);
    v.anchor_x = mrb_hash_get(mrb, hash, k.anchor_x);
    v.anchor_y = mrb_hash_get(mrb, hash, k.anchor_y);
    rcmd_write_label(mrb, buffer, v);
}
