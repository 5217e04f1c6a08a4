// QVK::Geometry natives: reading rects from script values (Hash by key, Array and other objects
// through their accessors), the anchored tolerance intersection test, list and script-quad-tree
// searches, and the per-call native quad tree of find_collisions and each_intersect_rect.
// Runs on the thread that owns the VM. g_geom is written only by geometry_register during boot.
// A native tree is owned by a script data object for the length of its call, so a raise from an
// accessor, `using` or the block leaves it to the garbage collector instead of leaking it.
#include "geometry/geometry.h"

#include "geometry/rect_math.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

struct GeometryState {
    mrb_sym m_x, m_y, m_w, m_h, m_anchor_x, m_anchor_y, m_call, m_using, m_new, m_respond_to, m_value_to_s;
    mrb_value k_x, k_y, k_w, k_h, k_anchor_x, k_anchor_y;
    mrb_value k_bounding_box, k_rects, k_top_left, k_top_right, k_bottom_left, k_bottom_right, k_unbounded_rects;
    struct RClass* qvk;
};

GeometryState g_geom;

constexpr float DEFAULT_TOLERANCE = 0.1f;

const char NAME_INTERSECT[] = "~Geometry::intersect_rect?~";
const char NAME_VIA_FIND[] = "~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~";
const char NAME_VIA_FIND_ALL[] = "~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~";
const char NAME_QUADTREE_INSERT[] = "~Geometry::quadtree_insert_rect~";
const char NAME_QUADTREE_CREATE[] = "~Geometry::quadtree_create~";

void quadtree_holder_free(mrb_state*, void* tree)
{
    delete static_cast<QuadTree*>(tree);
}

const mrb_data_type quadtree_holder_type = {"QuadTree", quadtree_holder_free};

}  // namespace

// ---- the rect model ----

// Integers and Floats give their value in single precision; anything else is 0 and a non-number.
static float rect_number(mrb_value v, bool* non_number)
{
    if (mrb_integer_p(v)) return static_cast<float>(mrb_integer(v));
    if (mrb_float_p(v)) return static_cast<float>(mrb_float(v));
    if (non_number) *non_number = true;
    return 0.0f;
}

static bool rect_array_is_flat(mrb_value v)
{
    if (RARRAY_LEN(v) == 0) return false;
    mrb_value first = RARRAY_PTR(v)[0];
    return mrb_integer_p(first) || mrb_float_p(first);
}

static mrb_value rect_call(mrb_state* mrb, mrb_value v, mrb_sym method)
{
    return mrb_funcall_argv(mrb, v, method, 0, nullptr);
}

// Whether an object that is neither a Hash nor an Array can be read as a rect: it answers x. nil,
// false and true never are, and their x is never called (nil's would raise a method-missing error
// that names neither the geometry function nor the values it was given). An object answering x
// only through respond_to_missing? (an entity before its first read of x) counts.
static bool rect_object_readable(mrb_state* mrb, mrb_value v)
{
    if (mrb_nil_p(v) || mrb_false_p(v) || mrb_true_p(v)) return false;
    if (mrb_respond_to(mrb, v, g_geom.m_x)) return true;
    mrb_value name = mrb_symbol_value(g_geom.m_x);
    return mrb_test(mrb_funcall_argv(mrb, v, g_geom.m_respond_to, 1, &name));
}

static float rect_optional_anchor(mrb_state* mrb, mrb_value v, mrb_sym method)
{
    if (!mrb_respond_to(mrb, v, method)) return 0.0f;
    return rect_number(rect_call(mrb, v, method), nullptr);
}

static int rect_scan_entry(mrb_state*, mrb_value key, mrb_value value, void* data)
{
    if (!mrb_symbol_p(key)) return 0;
    mrb_sym name = mrb_symbol(key);
    mrb_value* parts = static_cast<mrb_value*>(data);
    const GeometryState& g = g_geom;
    if (name == g.m_x) parts[0] = value;
    else if (name == g.m_y) parts[1] = value;
    else if (name == g.m_w) parts[2] = value;
    else if (name == g.m_h) parts[3] = value;
    else if (name == g.m_anchor_x) parts[4] = value;
    else if (name == g.m_anchor_y) parts[5] = value;
    return 0;
}

// x, y, w, h, anchor_x, anchor_y of a Hash. A small Hash without a default is walked once (six
// lookups would scan it six times); otherwise each key is looked up with the Hash's default rules.
static void rect_hash_parts(mrb_state* mrb, mrb_value hash, mrb_value* parts)
{
    constexpr mrb_int SCAN_LIMIT = 12;
    struct RHash* h = mrb_hash_ptr(hash);
    if (!MRB_RHASH_DEFAULT_P(hash) && !MRB_RHASH_PROCDEFAULT_P(hash) && mrb_hash_size(mrb, hash) <= SCAN_LIMIT) {
        for (int i = 0; i < 6; ++i) parts[i] = mrb_nil_value();
        mrb_hash_foreach(mrb, h, rect_scan_entry, parts);
        return;
    }
    const mrb_value keys[6] = {g_geom.k_x, g_geom.k_y, g_geom.k_w, g_geom.k_h, g_geom.k_anchor_x, g_geom.k_anchor_y};
    for (int i = 0; i < 6; ++i) parts[i] = mrb_hash_get(mrb, hash, keys[i]);
}

// Reads one rect; *invalid is set (never cleared) when x, y, w or h is not a number.
static RectF rect_read(mrb_state* mrb, mrb_value v, bool* invalid)
{
    RectF r = {0, 0, 0, 0, 0, 0};
    if (mrb_hash_p(v)) {
        mrb_value parts[6];
        rect_hash_parts(mrb, v, parts);
        r.x = rect_number(parts[0], invalid);
        r.y = rect_number(parts[1], invalid);
        r.w = rect_number(parts[2], invalid);
        r.h = rect_number(parts[3], invalid);
        r.anchor_x = rect_number(parts[4], nullptr);
        r.anchor_y = rect_number(parts[5], nullptr);
        return r;
    }
    if ((mrb_array_p(v) && !rect_array_is_flat(v)) || (!mrb_array_p(v) && !rect_object_readable(mrb, v))) {
        *invalid = true;
        return r;
    }
    r.x = rect_number(rect_call(mrb, v, g_geom.m_x), invalid);
    r.y = rect_number(rect_call(mrb, v, g_geom.m_y), invalid);
    r.w = rect_number(rect_call(mrb, v, g_geom.m_w), invalid);
    r.h = rect_number(rect_call(mrb, v, g_geom.m_h), invalid);
    r.anchor_x = rect_optional_anchor(mrb, v, g_geom.m_anchor_x);
    r.anchor_y = rect_optional_anchor(mrb, v, g_geom.m_anchor_y);
    return r;
}

static float rect_tolerance(mrb_value v)
{
    bool non_number = false;
    float t = rect_number(v, &non_number);
    return non_number ? DEFAULT_TOLERANCE : t;
}

// A value as an error message shows it: the framework's safe text of it (QVK.value_to_s, which calls
// the value's own to_s only when that takes no arguments: a game's `def to_s(format)` is plain
// Ruby), except nil, whose to_s is empty.
static mrb_value rect_value_text(mrb_state* mrb, mrb_value v)
{
    if (mrb_nil_p(v)) return mrb_str_new_lit(mrb, "nil");
    mrb_value qvk = mrb_obj_value(g_geom.qvk);
    if (!mrb_respond_to(mrb, qvk, g_geom.m_value_to_s)) return mrb_any_to_s(mrb, v);  // a VM without the framework
    mrb_value text = mrb_funcall_argv(mrb, qvk, g_geom.m_value_to_s, 1, &v);
    return mrb_string_p(text) ? text : mrb_any_to_s(mrb, v);
}

static mrb_noreturn void rect_raise_invalid(mrb_state* mrb, const char* name, mrb_value a, mrb_value b)
{
    mrb_value msg = mrb_str_new_lit(mrb, "* ERROR: ");
    mrb_str_cat_cstr(mrb, msg, name);
    mrb_str_cat_lit(mrb, msg, "\nI was given arguments that look invalid.\n** rect_one:\n");
    mrb_str_cat_str(mrb, msg, rect_value_text(mrb, a));
    mrb_str_cat_lit(mrb, msg, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, msg, rect_value_text(mrb, b));
    mrb_str_cat_lit(mrb, msg,
                    "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, "
                    "~:w~, and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// The start of the message about one element of a list: the function, the value shown under
// "** WHAT:", and the element at its index with the verdict ("is invalid:", "is not a rect:").
static mrb_value rect_list_message(mrb_state* mrb, const char* function, const char* what, mrb_value value,
                                   mrb_int index, const char* verdict, mrb_value element)
{
    mrb_value msg = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::");
    mrb_str_cat_cstr(mrb, msg, function);
    mrb_str_cat_lit(mrb, msg, "~\nI was given arguments that look invalid.\n** ");
    mrb_str_cat_cstr(mrb, msg, what);
    mrb_str_cat_lit(mrb, msg, ":\n");
    mrb_str_cat_str(mrb, msg, rect_value_text(mrb, value));
    mrb_str_cat_lit(mrb, msg, "\n** rects at index [");
    mrb_str_cat_str(mrb, msg, mrb_integer_to_str(mrb, mrb_int_value(mrb, index), 10));
    mrb_str_cat_lit(mrb, msg, "] ");
    mrb_str_cat_cstr(mrb, msg, verdict);
    mrb_str_cat_lit(mrb, msg, "\n");
    mrb_str_cat_str(mrb, msg, rect_value_text(mrb, element));
    return msg;
}

static mrb_noreturn void rect_raise_jagged(mrb_state* mrb, const char* function, mrb_value rect, mrb_int index,
                                           mrb_value element)
{
    mrb_value msg = rect_list_message(mrb, function, "rect", rect, index, "is invalid:", element);
    mrb_str_cat_lit(mrb, msg, "\n** NOTE:\n~");
    mrb_str_cat_cstr(mrb, msg, function);
    mrb_str_cat_lit(mrb, msg,
                    "~ must be given a rect and a list of rects. The list of rects must be flattened/cannot be a "
                    "jagged array.\n");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// An element of a list given to a per-call quad tree that cannot be read as a rect.
static mrb_noreturn void rect_raise_not_a_rect(mrb_state* mrb, const char* function, mrb_value list, mrb_int index,
                                               mrb_value element)
{
    mrb_value msg = rect_list_message(mrb, function, "rects", list, index, "is not a rect:", element);
    mrb_str_cat_lit(mrb, msg, "\n** NOTE:\nEvery rect must ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~.\n");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// The decision: raises for a set invalid flag, else the tolerance test.
static bool rect_decide(mrb_state* mrb, const RectF& a, const RectF& b, float tolerance, bool invalid,
                        const char* name, mrb_value a_value, mrb_value b_value)
{
    if (invalid) rect_raise_invalid(mrb, name, a_value, b_value);
    return rect_intersects(a, b, tolerance);
}

static bool geometry_intersect(mrb_state* mrb, mrb_value a, mrb_value b, mrb_value tolerance)
{
    bool invalid = false;
    RectF ra = rect_read(mrb, a, &invalid);
    RectF rb = rect_read(mrb, b, &invalid);
    return rect_decide(mrb, ra, rb, rect_tolerance(tolerance), invalid, NAME_INTERSECT, a, b);
}

// ---- `using:` and keyword parsing ----

static mrb_value geometry_apply_using(mrb_state* mrb, mrb_value using_value, mrb_value v)
{
    if (mrb_undef_p(using_value) || mrb_nil_p(using_value)) return v;
    if (mrb_symbol_p(using_value)) return mrb_funcall_argv(mrb, v, mrb_symbol(using_value), 0, nullptr);
    return mrb_funcall_argv(mrb, using_value, g_geom.m_call, 1, &v);
}

static mrb_value geometry_wrap_list(mrb_state* mrb, mrb_value list)
{
    if (mrb_array_p(list)) return list;
    return mrb_ary_new_from_values(mrb, 1, &list);
}

// A list as a new Array the caller owns: accessors and blocks run during a search cannot change it.
static mrb_value geometry_list_copy(mrb_state* mrb, mrb_value list)
{
    if (!mrb_array_p(list)) return mrb_ary_new_from_values(mrb, 1, &list);
    return mrb_ary_new_from_values(mrb, RARRAY_LEN(list), RARRAY_PTR(list));
}

// The same script value: the same object, or the same immediate (nil, true, false, Integer, Symbol ...).
static bool geometry_same_value(mrb_value a, mrb_value b)
{
    return std::memcmp(&a, &b, sizeof(mrb_value)) == 0;
}

static uint64_t geometry_identity(mrb_value v)
{
    uint64_t id = 0;
    static_assert(sizeof(mrb_value) <= sizeof(id));
    std::memcpy(&id, &v, sizeof(mrb_value));
    return id;
}

// ---- list searches ----

// First element of list intersecting rect; the list is not wrapped and a non-Array holds nothing.
static mrb_value geometry_find_in_list(mrb_state* mrb, mrb_value rect, mrb_value list, float tolerance,
                                       mrb_value using_value)
{
    if (mrb_nil_p(rect)) return mrb_nil_value();
    mrb_value rect_value = geometry_apply_using(mrb, using_value, rect);
    if (mrb_nil_p(rect_value)) return mrb_nil_value();
    bool invalid = false;
    RectF r = rect_read(mrb, rect_value, &invalid);
    if (!mrb_array_p(list)) return mrb_nil_value();
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(list); ++i) {
        mrb_value element = mrb_ary_entry(list, i);
        if (mrb_nil_p(element)) continue;
        mrb_value value = geometry_apply_using(mrb, using_value, element);
        if (mrb_nil_p(value)) continue;
        if (mrb_array_p(value) && !rect_array_is_flat(value)) rect_raise_jagged(mrb, "find_intersect_rect", rect, i, value);
        RectF e = rect_read(mrb, value, &invalid);
        if (rect_decide(mrb, r, e, tolerance, invalid, NAME_VIA_FIND, rect_value, value)) return element;
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// Appends to out every element of list intersecting rect, skipping rect itself.
static void geometry_find_all_in_list(mrb_state* mrb, mrb_value rect, mrb_value list, float tolerance,
                                      mrb_value using_value, mrb_value out)
{
    if (mrb_nil_p(rect) || !mrb_array_p(list)) return;
    mrb_value rect_value = geometry_apply_using(mrb, using_value, rect);
    if (mrb_nil_p(rect_value)) return;
    bool invalid = false;
    RectF r = rect_read(mrb, rect_value, &invalid);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(list); ++i) {
        mrb_value element = mrb_ary_entry(list, i);
        if (geometry_same_value(element, rect)) continue;
        if (mrb_nil_p(element)) continue;
        mrb_value value = geometry_apply_using(mrb, using_value, element);
        if (mrb_nil_p(value)) continue;
        if (mrb_array_p(value) && !rect_array_is_flat(value)) {
            rect_raise_jagged(mrb, "find_all_intersect_rect", rect, i, value);
        }
        RectF e = rect_read(mrb, value, &invalid);
        if (rect_decide(mrb, r, e, tolerance, invalid, NAME_VIA_FIND_ALL, rect_value, value)) mrb_ary_push(mrb, out, element);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// ---- script quad trees ----

static mrb_value geometry_node_get(mrb_state* mrb, mrb_value node, mrb_value key)
{
    if (!mrb_hash_p(node)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "quad tree node must be a Hash (made by quadtree_create), got %C",
                   mrb_obj_class(mrb, node));
    }
    return mrb_hash_get(mrb, node, key);
}

static mrb_value geometry_tree_find(mrb_state* mrb, mrb_value rect, mrb_value node, float tolerance,
                                    mrb_value tolerance_value)
{
    while (!mrb_nil_p(rect) && !mrb_nil_p(node)) {
        mrb_value box = geometry_node_get(mrb, node, g_geom.k_bounding_box);
        if (!geometry_intersect(mrb, box, rect, tolerance_value)) return mrb_nil_value();
        mrb_value hit = geometry_find_in_list(mrb, rect, geometry_node_get(mrb, node, g_geom.k_rects), tolerance,
                                              mrb_undef_value());
        if (!mrb_nil_p(hit)) return hit;
        const mrb_value* children[] = {&g_geom.k_top_left, &g_geom.k_top_right, &g_geom.k_bottom_left};
        for (const mrb_value* key : children) {
            hit = geometry_tree_find(mrb, rect, geometry_node_get(mrb, node, *key), tolerance, tolerance_value);
            if (!mrb_nil_p(hit)) return hit;
        }
        node = geometry_node_get(mrb, node, g_geom.k_bottom_right);
    }
    return mrb_nil_value();
}

static void geometry_tree_find_all(mrb_state* mrb, mrb_value rect, mrb_value node, float tolerance,
                                   mrb_value tolerance_value, mrb_value out)
{
    if (mrb_nil_p(node) || mrb_nil_p(rect)) return;
    mrb_value box = geometry_node_get(mrb, node, g_geom.k_bounding_box);
    if (!geometry_intersect(mrb, box, rect, tolerance_value)) return;
    geometry_find_all_in_list(mrb, rect, geometry_node_get(mrb, node, g_geom.k_rects), tolerance, mrb_undef_value(),
                              out);
    const mrb_value* children[] = {&g_geom.k_top_left, &g_geom.k_top_right, &g_geom.k_bottom_left,
                                   &g_geom.k_bottom_right};
    for (const mrb_value* key : children) {
        geometry_tree_find_all(mrb, rect, geometry_node_get(mrb, node, *key), tolerance, tolerance_value, out);
    }
}

// The tree's boxes are tested against rects with the searches' own arithmetic (single precision,
// anchored edges), so a rect stored below a node is never inside a box the search skips.
static void geometry_tree_edges(mrb_state* mrb, const char* name, mrb_value box, mrb_value rect, RectEdges* b,
                                RectEdges* r)
{
    bool invalid = false;
    RectF rb = rect_read(mrb, box, &invalid);
    RectF rr = rect_read(mrb, rect, &invalid);
    if (invalid) rect_raise_invalid(mrb, name, rect, box);
    *b = rect_edges(rb);
    *r = rect_edges(rr);
}

static mrb_value geometry_native_quadtree_holds(mrb_state* mrb, mrb_value)
{
    mrb_value box, rect;
    mrb_get_args(mrb, "oo", &box, &rect);
    RectEdges b, r;
    geometry_tree_edges(mrb, NAME_QUADTREE_INSERT, box, rect, &b, &r);
    return mrb_bool_value(b.left <= r.left && r.right <= b.right && b.bottom <= r.bottom && r.top <= b.top);
}

// The size from low that reaches high when added in single precision (high - low can round short).
static float quadtree_span(float low, float high)
{
    float size = high - low;
    for (int i = 0; i < 8 && low + size < high; ++i) size = std::nextafter(size, INFINITY);
    return size;
}

static void quadtree_widen(mrb_state* mrb, mrb_value box, mrb_value k_pos, mrb_value k_size, float low, float high,
                           float box_low, float box_high)
{
    if (box_low <= low && high <= box_high) return;
    float new_low = box_low <= low ? box_low : low;
    float new_high = high <= box_high ? box_high : high;
    if (new_low != box_low) mrb_hash_set(mrb, box, k_pos, mrb_float_value(mrb, new_low));
    mrb_hash_set(mrb, box, k_size, mrb_float_value(mrb, quadtree_span(new_low, new_high)));
}

// How far from 0 the edges of a rect stored below a script tree's root may lie: two such edges are
// always a finite single-precision width apart, so every box and half box of the tree is finite.
constexpr float QUADTREE_EDGE_LIMIT = 1e38f;

static bool quadtree_edge_bounded(float edge)
{
    return std::fabs(edge) <= QUADTREE_EDGE_LIMIT;  // false for an endless edge and for NaN
}

// Whether a rect, read as the searches read it, reaches where no box of a tree can hold it: an edge
// that is endless, not a number, or past the limit (x 1e300 in single precision is endless).
// Such rects are kept beside the tree (:unbounded_rects) and every search tests them one by one.
// A rect that is no rect at all answers false: building the box around it raises, naming it.
static mrb_value geometry_native_quadtree_unbounded(mrb_state* mrb, mrb_value)
{
    mrb_value rect;
    mrb_get_args(mrb, "o", &rect);
    bool invalid = false;
    RectF r = rect_read(mrb, rect, &invalid);
    if (invalid) return mrb_false_value();
    RectEdges e = rect_edges(r);
    return mrb_bool_value(!(quadtree_edge_bounded(e.left) && quadtree_edge_bounded(e.right) &&
                            quadtree_edge_bounded(e.bottom) && quadtree_edge_bounded(e.top)));
}

// Grows the box Hash, where it falls short, to hold the rect as the searches read it.
static mrb_value geometry_native_quadtree_cover(mrb_state* mrb, mrb_value)
{
    mrb_value box, rect;
    mrb_get_args(mrb, "Ho", &box, &rect);
    RectEdges b, r;
    geometry_tree_edges(mrb, NAME_QUADTREE_CREATE, box, rect, &b, &r);
    quadtree_widen(mrb, box, g_geom.k_x, g_geom.k_w, r.left, r.right, b.left, b.right);
    quadtree_widen(mrb, box, g_geom.k_y, g_geom.k_h, r.bottom, r.top, b.bottom, b.top);
    return box;
}

// ---- native quad trees ----

static QuadTree* quadtree_new_held(mrb_state* mrb)
{
    struct RData* holder = mrb_data_object_alloc(mrb, mrb->object_class, nullptr, &quadtree_holder_type);
    QuadTree* tree = new (std::nothrow) QuadTree();
    if (!tree) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory building a quad tree");
    holder->data = tree;
    return tree;
}

// Reads one item per element through x, y, w, h (anchors never), after `using` when given; an
// element that cannot be read raises, naming the function.
static void quadtree_read_items(mrb_state* mrb, QuadTree* tree, mrb_value list, mrb_value using_value,
                                const char* function)
{
    mrb_int n = RARRAY_LEN(list);
    bool grown = true;
    try {
        tree->items.reserve(static_cast<size_t>(n));
    } catch (...) {
        grown = false;
    }
    if (!grown) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory building a quad tree");
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(list) && i < n; ++i) {
        mrb_value element = mrb_ary_entry(list, i);
        mrb_value value = geometry_apply_using(mrb, using_value, element);
        if (!mrb_hash_p(value) && !mrb_array_p(value) && !rect_object_readable(mrb, value)) {
            rect_raise_not_a_rect(mrb, function, list, i, value);
        }
        QuadTreeItem item;
        item.x = rect_number(rect_call(mrb, value, g_geom.m_x), nullptr);
        item.y = rect_number(rect_call(mrb, value, g_geom.m_y), nullptr);
        item.w = rect_number(rect_call(mrb, value, g_geom.m_w), nullptr);
        item.h = rect_number(rect_call(mrb, value, g_geom.m_h), nullptr);
        item.identity = geometry_identity(element);
        item.next = -1;
        tree->items.push_back(item);  // within the reserved capacity
        mrb_gc_arena_restore(mrb, ai);
    }
}

static void quadtree_build_checked(mrb_state* mrb, QuadTree* tree)
{
    bool built = true;
    try {
        quadtree_build(tree);
    } catch (...) {
        built = false;
    }
    if (!built) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory building a quad tree");
}

// ---- natives ----

static mrb_value geometry_native_intersect_rect(mrb_state* mrb, mrb_value)
{
    mrb_value a, b, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &a, &b, &tolerance);
    return mrb_bool_value(geometry_intersect(mrb, a, b, tolerance));
}

static mrb_value geometry_native_intersect_rect_instance(mrb_state* mrb, mrb_value self)
{
    mrb_value b, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &b, &tolerance);
    return mrb_bool_value(geometry_intersect(mrb, self, b, tolerance));
}

// Reads the `using:` keyword; every other keyword is accepted and ignored.
#define GEOMETRY_KWARGS(using_value)                                             \
    mrb_value using_value = mrb_undef_value();                                   \
    mrb_value kw_rest_ = mrb_nil_value();                                        \
    const mrb_sym kw_names_[] = {g_geom.m_using};                                \
    mrb_kwargs kwargs = {1, 0, kw_names_, &using_value, &kw_rest_}

static mrb_value geometry_native_find_intersect_rect(mrb_state* mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    GEOMETRY_KWARGS(using_value);
    mrb_get_args(mrb, "oo|o:", &rect, &rects, &tolerance, &kwargs);
    return geometry_find_in_list(mrb, rect, geometry_wrap_list(mrb, rects), rect_tolerance(tolerance), using_value);
}

static mrb_value geometry_native_find_all_intersect_rect(mrb_state* mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    GEOMETRY_KWARGS(using_value);
    mrb_get_args(mrb, "oo|o:", &rect, &rects, &tolerance, &kwargs);
    mrb_value out = mrb_ary_new(mrb);
    if (mrb_nil_p(rects)) return out;
    geometry_find_all_in_list(mrb, rect, geometry_wrap_list(mrb, rects), rect_tolerance(tolerance), using_value, out);
    return out;
}

// The rects kept beside a tree (quadtree_create puts those no box can hold there): searched from
// the node a search starts at, whatever its box, as a list is.
static mrb_value geometry_tree_unbounded(mrb_state* mrb, mrb_value tree)
{
    return mrb_hash_p(tree) ? mrb_hash_get(mrb, tree, g_geom.k_unbounded_rects) : mrb_nil_value();
}

static mrb_value geometry_native_find_intersect_rect_quad_tree(mrb_state* mrb, mrb_value)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    float t = rect_tolerance(tolerance);
    mrb_value hit = geometry_tree_find(mrb, rect, tree, t, tolerance);
    if (!mrb_nil_p(hit) || mrb_nil_p(tree)) return hit;
    return geometry_find_in_list(mrb, rect, geometry_tree_unbounded(mrb, tree), t, mrb_undef_value());
}

static mrb_value geometry_native_find_all_intersect_rect_quad_tree(mrb_state* mrb, mrb_value)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    mrb_value out = mrb_ary_new(mrb);
    float t = rect_tolerance(tolerance);
    geometry_tree_find_all(mrb, rect, tree, t, tolerance, out);
    if (!mrb_nil_p(tree)) geometry_find_all_in_list(mrb, rect, geometry_tree_unbounded(mrb, tree), t, mrb_undef_value(), out);
    return out;
}

static mrb_value geometry_native_find_collisions(mrb_state* mrb, mrb_value)
{
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    mrb_value hash_class = mrb_obj_value(mrb->hash_class);
    mrb_value result = mrb_funcall_argv(mrb, hash_class, g_geom.m_new, 0, nullptr);
    if (mrb_nil_p(rects)) return result;
    mrb_value list = geometry_list_copy(mrb, rects);
    if (RARRAY_LEN(list) == 0) return result;

    QuadTree* tree = quadtree_new_held(mrb);
    quadtree_read_items(mrb, tree, list, mrb_undef_value(), "find_collisions");
    quadtree_build_checked(mrb, tree);
    // Hits are found before any store into the result, so a key's hash method cannot see the tree change.
    mrb_value hits = mrb_ary_new_capa(mrb, static_cast<mrb_int>(tree->items.size()));
    for (size_t i = 0; i < tree->items.size(); ++i) {
        int32_t hit = quadtree_find_first(*tree, tree->items[i]);
        mrb_ary_push(mrb, hits, mrb_int_value(mrb, hit));
    }
    mrb_int count = static_cast<mrb_int>(tree->items.size());
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; ++i) {
        mrb_int hit = mrb_integer(mrb_ary_entry(hits, i));
        if (hit < 0) continue;
        mrb_hash_set(mrb, result, mrb_ary_entry(list, i), mrb_ary_entry(list, hit));
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

static mrb_value geometry_native_each_intersect_rect(mrb_state* mrb, mrb_value)
{
    mrb_value rects_a, rects_b, third = mrb_nil_value(), block = mrb_nil_value();
    GEOMETRY_KWARGS(using_value);
    mrb_get_args(mrb, "oo|o:&", &rects_a, &rects_b, &third, &kwargs, &block);
    mrb_value list_a = geometry_list_copy(mrb, rects_a);
    mrb_value list_b = geometry_list_copy(mrb, rects_b);
    if (mrb_nil_p(block)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR,
                  "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block to be provided "
                  "(the block is invoked for each intersection found).");
    }
    if (RARRAY_LEN(list_a) == 0 || RARRAY_LEN(list_b) == 0) return mrb_nil_value();

    QuadTree* queries = quadtree_new_held(mrb);
    quadtree_read_items(mrb, queries, list_a, using_value, "each_intersect_rect");
    QuadTree* tree = quadtree_new_held(mrb);
    quadtree_read_items(mrb, tree, list_b, using_value, "each_intersect_rect");
    quadtree_build_checked(mrb, tree);

    int ai = mrb_gc_arena_save(mrb);
    for (size_t i = 0; i < queries->items.size(); ++i) {
        mrb_value a = mrb_ary_entry(list_a, static_cast<mrb_int>(i));
        // The block runs in the middle of the walk; the tree is held by its data object and list_b
        // by this frame, so neither changes or goes away whatever the block does.
        quadtree_each_touching(*tree, queries->items[i], [&](int32_t hit) {
            mrb_value pair[2] = {a, mrb_ary_entry(list_b, hit)};
            mrb_yield_argv(mrb, block, 2, pair);
            mrb_gc_arena_restore(mrb, ai);
            return true;
        });
    }
    return mrb_nil_value();
}

// ---- registration ----

static void geometry_define(mrb_state* mrb, struct RClass* module, const char* name, mrb_func_t func, mrb_aspec aspec)
{
    mrb_define_module_function(mrb, module, name, func, aspec);
}

void geometry_register(mrb_state* mrb)
{
    GeometryState& g = g_geom;
    g.m_x = mrb_intern_lit(mrb, "x");
    g.m_y = mrb_intern_lit(mrb, "y");
    g.m_w = mrb_intern_lit(mrb, "w");
    g.m_h = mrb_intern_lit(mrb, "h");
    g.m_anchor_x = mrb_intern_lit(mrb, "anchor_x");
    g.m_anchor_y = mrb_intern_lit(mrb, "anchor_y");
    g.m_call = mrb_intern_lit(mrb, "call");
    g.m_using = mrb_intern_lit(mrb, "using");
    g.m_new = mrb_intern_lit(mrb, "new");
    g.m_respond_to = mrb_intern_lit(mrb, "respond_to?");
    g.m_value_to_s = mrb_intern_lit(mrb, "value_to_s");
    g.k_x = mrb_symbol_value(g.m_x);
    g.k_y = mrb_symbol_value(g.m_y);
    g.k_w = mrb_symbol_value(g.m_w);
    g.k_h = mrb_symbol_value(g.m_h);
    g.k_anchor_x = mrb_symbol_value(g.m_anchor_x);
    g.k_anchor_y = mrb_symbol_value(g.m_anchor_y);
    g.k_bounding_box = mrb_symbol_value(mrb_intern_lit(mrb, "bounding_box"));
    g.k_rects = mrb_symbol_value(mrb_intern_lit(mrb, "rects"));
    g.k_top_left = mrb_symbol_value(mrb_intern_lit(mrb, "top_left"));
    g.k_top_right = mrb_symbol_value(mrb_intern_lit(mrb, "top_right"));
    g.k_bottom_left = mrb_symbol_value(mrb_intern_lit(mrb, "bottom_left"));
    g.k_bottom_right = mrb_symbol_value(mrb_intern_lit(mrb, "bottom_right"));
    g.k_unbounded_rects = mrb_symbol_value(mrb_intern_lit(mrb, "unbounded_rects"));

    // The framework defines both modules before natives register; defining answers the existing
    // ones (and raises TypeError for a non-module), and lets a bare VM without the framework register too.
    struct RClass* qvk = mrb_define_module(mrb, "QVK");
    g.qvk = qvk;
    struct RClass* geometry = mrb_define_module_under(mrb, qvk, "Geometry");

    geometry_define(mrb, geometry, "find_collisions", geometry_native_find_collisions, MRB_ARGS_REQ(1));
    geometry_define(mrb, geometry, "intersect_rect?", geometry_native_intersect_rect, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, geometry, "intersect_rect?", geometry_native_intersect_rect_instance, MRB_ARGS_ARG(1, 1));
    geometry_define(mrb, geometry, "find_intersect_rect", geometry_native_find_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, geometry, "find_all_intersect_rect", geometry_native_find_all_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, geometry, "find_intersect_rect_quad_tree", geometry_native_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, geometry, "find_intersect_rect_quadtree", geometry_native_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, geometry, "find_all_intersect_rect_quad_tree",
                    geometry_native_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, geometry, "find_all_intersect_rect_quadtree",
                    geometry_native_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, geometry, "each_intersect_rect", geometry_native_each_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1) | MRB_ARGS_BLOCK());
    // Used by the script quad tree (velmor/geometry.rb): containment and the root box.
    mrb_define_class_method(mrb, geometry, "__quadtree_holds__?", geometry_native_quadtree_holds, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, geometry, "__quadtree_cover__", geometry_native_quadtree_cover, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, geometry, "__quadtree_unbounded__?", geometry_native_quadtree_unbounded,
                            MRB_ARGS_REQ(1));
}
