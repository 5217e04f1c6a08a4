// MatrixFunctions natives: Vec2..Vec4 and Mat2..Mat4 are script Hashes (vectors keyed :x :y :z :w,
// matrices keyed by row index 0..3 holding row vectors); every function reads components by direct
// key lookup, computes in single precision and writes new Floats. Runs on the thread that owns the
// VM; g_matrix is written only by matrix_register during boot.
#include "geometry/geometry.h"

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include <cmath>

namespace {

// Kinds double as indexes into MatrixState::classes; KIND_VEC2 through KIND_MAT4 must stay
// contiguous because matrix_kind and matrix_register loop over that range.
enum MatrixKind { KIND_NONE, KIND_VEC2, KIND_VEC3, KIND_VEC4, KIND_MAT2, KIND_MAT3, KIND_MAT4 };

// Cached class pointers and hash keys shared by every function, filled once by matrix_register and
// only read afterwards.
struct MatrixState {
    struct RClass* classes[7];  // indexed by MatrixKind; [KIND_NONE] unused
    mrb_value comp[4];          // :x :y :z :w
    mrb_value row[4];           // 0 1 2 3
    // Symbol sent to a class in matrix_new_object to create each result object.
    mrb_sym m_new;
};

MatrixState g_matrix;

// Plain float storage of any vector or matrix: up to 4 rows of up to 4 components.
struct MatrixValue {
    MatrixKind kind;
    int size;  // components of a vector, rows and columns of a matrix
    // Vectors use only row 0; matrix_read zero-fills the rest, so cells beyond size read as 0.
    float m[4][4];
};

}  // namespace

// Maps a kind to its dimension; KIND_NONE gives 0, so loops over a MatrixValue of that kind do
// nothing.
static int matrix_size(MatrixKind kind)
{
    switch (kind) {
    case KIND_VEC2: case KIND_MAT2: return 2;
    case KIND_VEC3: case KIND_MAT3: return 3;
    case KIND_VEC4: case KIND_MAT4: return 4;
    default: return 0;
    }
}

static bool matrix_is_vector(MatrixKind kind) { return kind == KIND_VEC2 || kind == KIND_VEC3 || kind == KIND_VEC4; }
static bool matrix_is_matrix(MatrixKind kind) { return kind == KIND_MAT2 || kind == KIND_MAT3 || kind == KIND_MAT4; }

// Sizes other than 2 and 3 fall to KIND_VEC4; the callers here pass sizes taken from real kinds,
// so 2, 3 or 4.
static MatrixKind matrix_vector_kind(int size) { return size == 2 ? KIND_VEC2 : size == 3 ? KIND_VEC3 : KIND_VEC4; }

// Exact class match: a subclass of Vec2 is not a Vec2 here, as with every other class test of
// these functions.
static MatrixKind matrix_kind(mrb_value v)
{
    // Non-Hash values, including numbers and nil, are never vectors or matrices.
    if (!mrb_hash_p(v)) return KIND_NONE;
    struct RClass* c = mrb_obj_ptr(v)->c;
    // Scans only the six real kinds, skipping the unused KIND_NONE slot.
    for (int k = KIND_VEC2; k <= KIND_MAT4; ++k) {
        if (g_matrix.classes[k] == c) return static_cast<MatrixKind>(k);
    }
    return KIND_NONE;
}

// Integers and Floats narrow to float; anything else, including nil for a missing key, reads as
// 0.0f, so a Vec3 with no :z reads z = 0.
static float matrix_number(mrb_value v)
{
    if (mrb_integer_p(v)) return static_cast<float>(mrb_integer(v));
    if (mrb_float_p(v)) return static_cast<float>(mrb_float(v));
    return 0.0f;
}

static void matrix_read_vector(mrb_state* mrb, mrb_value v, int size, float* out)
{
    // Reads :x, :y, ... in order into out[0..size-1]; extra keys in the Hash are ignored.
    for (int i = 0; i < size; ++i) out[i] = matrix_number(mrb_hash_get(mrb, v, g_matrix.comp[i]));
}

// A matrix row that is missing or not a Hash is outside what these functions accept.
static mrb_value matrix_row(mrb_state* mrb, mrb_value m, int i)
{
    // Rows are keyed by the Integers 0..3 stored in g_matrix.row, not by symbols.
    mrb_value row = mrb_hash_get(mrb, m, g_matrix.row[i]);
    if (!mrb_hash_p(row)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "matrix row %d must be a vector Hash, got %C (build matrices with mat2, mat3 or mat4)",
                   i, mrb_obj_class(mrb, row));
    }
    return row;
}

static MatrixValue matrix_read(mrb_state* mrb, mrb_value v, MatrixKind kind)
{
    // Zero-initialized so unread cells, such as column 3 of a Mat3, hold 0.
    MatrixValue out = {};
    out.kind = kind;
    out.size = matrix_size(kind);
    if (matrix_is_vector(kind)) {
        matrix_read_vector(mrb, v, out.size, out.m[0]);
    } else {
        // Each row is read to the matrix's own size, so a Mat3 reads x, y and z of rows 0, 1 and
        // 2; a missing row raises TypeError through matrix_row.
        for (int i = 0; i < out.size; ++i) matrix_read_vector(mrb, matrix_row(mrb, v, i), out.size, out.m[i]);
    }
    return out;
}

static mrb_value matrix_float(mrb_state* mrb, float f) { return mrb_float_value(mrb, static_cast<mrb_float>(f)); }

static mrb_value matrix_new_object(mrb_state* mrb, MatrixKind kind)
{
    // Dispatches new through method lookup rather than allocating directly, so any override of new
    // on these classes takes part.
    return mrb_funcall_argv(mrb, mrb_obj_value(g_matrix.classes[kind]), g_matrix.m_new, 0, nullptr);
}

static mrb_value matrix_new_vector(mrb_state* mrb, int size, const float* c)
{
    // The result class follows the component count: 2 gives Vec2, 3 Vec3, 4 Vec4.
    mrb_value v = matrix_new_object(mrb, matrix_vector_kind(size));
    for (int i = 0; i < size; ++i) mrb_hash_set(mrb, v, g_matrix.comp[i], matrix_float(mrb, c[i]));
    return v;
}

static mrb_value matrix_write(mrb_state* mrb, const MatrixValue& value)
{
    if (matrix_is_vector(value.kind)) return matrix_new_vector(mrb, value.size, value.m[0]);
    mrb_value m = matrix_new_object(mrb, value.kind);
    // Builds fresh objects only; each matrix row is a new vector of the matrix's size, so a Mat2
    // gets two new Vec2 rows.
    for (int i = 0; i < value.size; ++i) mrb_hash_set(mrb, m, g_matrix.row[i], matrix_new_vector(mrb, value.size, value.m[i]));
    return m;
}

// Writes value's numbers back into the existing object (its rows stay the same objects).
static void matrix_write_into(mrb_state* mrb, mrb_value target, const MatrixValue& value)
{
    if (matrix_is_vector(value.kind)) {
        for (int i = 0; i < value.size; ++i) mrb_hash_set(mrb, target, g_matrix.comp[i], matrix_float(mrb, value.m[0][i]));
        return;
    }
    for (int r = 0; r < value.size; ++r) {
        // Raises TypeError if the target lacks a Hash row; existing rows are updated key by key,
        // so any extra keys in them survive.
        mrb_value row = matrix_row(mrb, target, r);
        for (int i = 0; i < value.size; ++i) mrb_hash_set(mrb, row, g_matrix.comp[i], matrix_float(mrb, value.m[r][i]));
    }
}

// ---- constructors ----

static mrb_value matrix_construct(mrb_state* mrb, MatrixKind kind, const char* name, int wanted)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    // The count must match exactly, so mat3 needs all 9 numbers.
    if (argc != wanted) mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given %d arguments.", name, wanted);
    if (matrix_is_vector(kind)) {
        mrb_value v = matrix_new_object(mrb, kind);
        // Arguments are stored as given, without conversion to Float; a non-number is accepted
        // here and later reads as 0.0f through matrix_number.
        for (int i = 0; i < wanted; ++i) mrb_hash_set(mrb, v, g_matrix.comp[i], argv[i]);
        return v;
    }
    int size = matrix_size(kind);
    mrb_value m = matrix_new_object(mrb, kind);
    for (int r = 0; r < size; ++r) {
        mrb_value row = matrix_new_object(mrb, matrix_vector_kind(size));
        // Arguments fill rows in order: mat2(1, 2, 3, 4) gives row 0 {x: 1, y: 2} and row 1 {x: 3,
        // y: 4}.
        for (int i = 0; i < size; ++i) mrb_hash_set(mrb, row, g_matrix.comp[i], argv[r * size + i]);
        mrb_hash_set(mrb, m, g_matrix.row[r], row);
    }
    return m;
}

static mrb_value matrix_native_vec2(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_VEC2, "vec2", 2); }
static mrb_value matrix_native_vec3(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_VEC3, "vec3", 3); }
static mrb_value matrix_native_vec4(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_VEC4, "vec4", 4); }
// Matrix constructors take the size squared as their argument count.
static mrb_value matrix_native_mat2(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_MAT2, "mat2", 4); }
static mrb_value matrix_native_mat3(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_MAT3, "mat3", 9); }
static mrb_value matrix_native_mat4(mrb_state* mrb, mrb_value) { return matrix_construct(mrb, KIND_MAT4, "mat4", 16); }

// ---- arithmetic ----

// out = left x right for square matrices of one size, sums accumulated from k = 0 upward.
static void matrix_product(const MatrixValue& left, const MatrixValue& right, MatrixValue* out)
{
    // The size comes from left alone; the callers pair only factors of the same kind.
    int n = left.size;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            // Example: rows (1, 2), (3, 4) times rows (5, 6), (7, 8) gives row 0 = (1*5 + 2*7, 1*6
            // + 2*8) = (19, 22) and row 1 = (43, 50).
            for (int k = 0; k < n; ++k) sum += left.m[i][k] * right.m[k][j];
            out->m[i][j] = sum;
        }
    }
}

static mrb_value matrix_native_mul(mrb_state* mrb, mrb_value)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    // No arguments or a nil first argument yields nil.
    if (argc == 0 || mrb_nil_p(argv[0])) return mrb_nil_value();
    mrb_value acc = argv[0];
    MatrixKind acc_kind = matrix_kind(acc);
    // Copies a first vector or matrix into a fresh object, so the in-place matrix_write_into below
    // changes only this copy and never the caller's argument.
    if (acc_kind != KIND_NONE) acc = matrix_write(mrb, matrix_read(mrb, acc, acc_kind));
    for (mrb_int a = 1; a < argc; ++a) {
        mrb_value r = argv[a];
        // Any nil factor makes the whole product nil.
        if (mrb_nil_p(r)) return mrb_nil_value();
        MatrixKind r_kind = matrix_kind(r);
        // A numeric accumulator keeps acc_kind at KIND_NONE, so after number-by-number products a
        // later vector or matrix factor returns nil at the next check.
        bool acc_number = mrb_integer_p(acc) || mrb_float_p(acc);
        if (acc_number && (mrb_integer_p(r) || mrb_float_p(r))) {
            acc = matrix_float(mrb, matrix_number(acc) * matrix_number(r));
            continue;
        }
        // Mixing a number with a vector or matrix, or passing any other value, gives nil.
        if (acc_kind == KIND_NONE || r_kind == KIND_NONE) return mrb_nil_value();
        MatrixValue L = matrix_read(mrb, acc, acc_kind);
        MatrixValue R = matrix_read(mrb, r, r_kind);
        MatrixValue out = L;
        int n = L.size;
        // Example: vec2(1, 2) then mat2(1, 2, 3, 4) gives (1*1 + 2*2, 3*1 + 4*2) = (5, 11), and
        // the accumulator stays a Vec2.
        if (matrix_is_vector(acc_kind) && matrix_is_matrix(r_kind) && n == R.size) {
            // The matrix times the column vector.
            for (int i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < n; ++k) sum += R.m[i][k] * L.m[0][k];
                out.m[0][i] = sum;
            }
        } else if (acc_kind == r_kind && matrix_is_vector(acc_kind)) {
            // Same-kind vectors multiply component by component: (1, 2) and (3, 4) give (3, 8).
            for (int i = 0; i < n; ++i) out.m[0][i] = L.m[0][i] * R.m[0][i];
        } else if (acc_kind == KIND_MAT2 && r_kind == KIND_MAT2) {
            matrix_product(L, R, &out);
        } else if (acc_kind == r_kind && matrix_is_matrix(acc_kind)) {
            // 3x3 and 4x4 products put the right factor first.
            matrix_product(R, L, &out);
        } else {
            // A matrix followed by a vector, or factors of different sizes, yields nil.
            return mrb_nil_value();
        }
        // The result overwrites the accumulator copy in place, so its object and kind carry
        // through the remaining factors.
        matrix_write_into(mrb, acc, out);
    }
    return acc;
}

static mrb_value matrix_native_add(mrb_state* mrb, mrb_value)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value acc = mrb_nil_value();
    bool started = false;
    for (mrb_int a = 0; a < argc; ++a) {
        mrb_value r = argv[a];
        // nil arguments are skipped rather than ending the sum as in mul; add() or add(nil)
        // returns nil.
        if (mrb_nil_p(r)) continue;
        if (!started) {
            // The first non-nil argument is kept as is, so a lone argument comes back as the same,
            // unconverted object.
            acc = r;
            started = true;
            continue;
        }
        bool acc_number = mrb_integer_p(acc) || mrb_float_p(acc);
        if (acc_number && (mrb_integer_p(r) || mrb_float_p(r))) {
            acc = matrix_float(mrb, matrix_number(acc) + matrix_number(r));
            continue;
        }
        MatrixKind acc_kind = matrix_kind(acc);
        // Operands must share one kind: a Vec2 plus a Vec3, or a number plus a vector, gives nil.
        if (acc_kind == KIND_NONE || acc_kind != matrix_kind(r)) return mrb_nil_value();
        MatrixValue L = matrix_read(mrb, acc, acc_kind);
        MatrixValue R = matrix_read(mrb, r, acc_kind);
        // Vectors add only row 0; matrices add every row.
        int rows = matrix_is_vector(acc_kind) ? 1 : L.size;
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < L.size; ++j) L.m[i][j] += R.m[i][j];
        }
        // Each step writes a new object, so no argument is modified.
        acc = matrix_write(mrb, L);
    }
    return acc;
}

// Returns false for anything but a vector; on true, out holds the unit-length result.
static bool matrix_normalized(mrb_state* mrb, mrb_value v, MatrixValue* out)
{
    MatrixKind kind = matrix_kind(v);
    if (!matrix_is_vector(kind)) return false;
    *out = matrix_read(mrb, v, kind);
    float sum = 0.0f;
    for (int i = 0; i < out->size; ++i) sum += out->m[0][i] * out->m[0][i];
    // A zero vector comes back unchanged, all zeros, instead of dividing by a zero length.
    if (sum == 0.0f) return true;
    // Example: (3, 4) gives sum 25 and length 5, so the result is (0.6, 0.8).
    float length = std::sqrt(sum);
    for (int i = 0; i < out->size; ++i) out->m[0][i] /= length;
    return true;
}

static mrb_value matrix_native_normalize(mrb_state* mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    MatrixValue out;
    if (!matrix_normalized(mrb, v, &out)) return mrb_nil_value();
    // Returns a new object and leaves the argument unchanged.
    return matrix_write(mrb, out);
}

static mrb_value matrix_native_normalize_bang(mrb_state* mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    MatrixValue out;
    if (!matrix_normalized(mrb, v, &out)) return mrb_nil_value();
    // Overwrites the argument's components in place and returns that same object.
    matrix_write_into(mrb, v, out);
    return v;
}

static mrb_value matrix_native_dot(mrb_state* mrb, mrb_value)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value found[2];
    int n = 0;
    // Only the first two non-nil arguments count; any later ones are ignored.
    for (mrb_int a = 0; a < argc && n < 2; ++a) {
        if (!mrb_nil_p(argv[a])) found[n++] = argv[a];
    }
    if (n == 0) return mrb_nil_value();
    // A single non-nil argument is returned unchanged, whatever its type.
    if (n == 1) return found[0];
    MatrixKind kind = matrix_kind(found[0]);
    if (!matrix_is_vector(kind) || kind != matrix_kind(found[1])) return mrb_nil_value();
    MatrixValue a = matrix_read(mrb, found[0], kind);
    MatrixValue b = matrix_read(mrb, found[1], kind);
    float sum = 0.0f;
    // Example: (1, 2, 3) with (4, 5, 6) gives 4 + 10 + 18 = 32, returned as a Float.
    for (int i = 0; i < a.size; ++i) sum += a.m[0][i] * b.m[0][i];
    return matrix_float(mrb, sum);
}

static mrb_value matrix_native_cross(mrb_state* mrb, mrb_value)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value acc = mrb_nil_value();
    bool started = false;
    // Folds left to right, so cross(a, b, c) is (a x b) x c; nil arguments are skipped and a lone
    // argument returns itself.
    for (mrb_int i = 0; i < argc; ++i) {
        if (mrb_nil_p(argv[i])) continue;
        if (!started) {
            acc = argv[i];
            started = true;
            continue;
        }
        // Only Vec3 operands are accepted; anything else stops with nil.
        if (matrix_kind(acc) != KIND_VEC3 || matrix_kind(argv[i]) != KIND_VEC3) return mrb_nil_value();
        MatrixValue a = matrix_read(mrb, acc, KIND_VEC3);
        MatrixValue b = matrix_read(mrb, argv[i], KIND_VEC3);
        const float* p = a.m[0];
        const float* q = b.m[0];
        // Example: (1, 0, 0) x (0, 1, 0) gives (0*0 - 0*1, 0*0 - 1*0, 1*1 - 0*0) = (0, 0, 1).
        float c[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
        acc = matrix_new_vector(mrb, 3, c);
    }
    return acc;
}

static mrb_value matrix_native_distance(mrb_state* mrb, mrb_value)
{
    mrb_value a, b;
    mrb_get_args(mrb, "oo", &a, &b);
    MatrixKind kind = matrix_kind(a);
    // Both arguments must be vectors of one kind, else nil.
    if (!matrix_is_vector(kind) || kind != matrix_kind(b)) return mrb_nil_value();
    MatrixValue va = matrix_read(mrb, a, kind);
    MatrixValue vb = matrix_read(mrb, b, kind);
    float sum = 0.0f;
    for (int i = 0; i < va.size; ++i) {
        float d = va.m[0][i] - vb.m[0][i];
        sum += d * d;
    }
    // The square root is taken in double then narrowed: (0, 0) to (3, 4) gives sqrt(25) = 5.
    return matrix_float(mrb, static_cast<float>(std::sqrt(static_cast<double>(sum))));
}

static float matrix_det3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    // Rows (a b c), (d e f), (g h i), expanded along the first row.
    return a * (e * i - f * h) - b * (i * d - f * g) + c * (d * h - e * g);
}

static float matrix_determinant(const MatrixValue& v)
{
    const float (*m)[4] = v.m;
    switch (v.kind) {
    case KIND_MAT2: return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    case KIND_MAT3: return matrix_det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    case KIND_MAT4: {
        float cof[4];
        // Cofactor expansion along row 0: each minor uses rows 1 to 3 with column j removed, so j
        // = 1 keeps columns 0, 2 and 3.
        for (int j = 0; j < 4; ++j) {
            int c[3];
            for (int k = 0, n = 0; k < 4; ++k) {
                if (k != j) c[n++] = k;
            }
            cof[j] = matrix_det3(m[1][c[0]], m[1][c[1]], m[1][c[2]], m[2][c[0]], m[2][c[1]], m[2][c[2]],
                                 m[3][c[0]], m[3][c[1]], m[3][c[2]]);
        }
        // Signs alternate +, -, +, - across row 0.
        return m[0][0] * cof[0] - m[0][1] * cof[1] + m[0][2] * cof[2] - m[0][3] * cof[3];
    }
    // Vectors and KIND_NONE give 0.
    default: return 0.0f;
    }
}

static mrb_value matrix_native_determinant(mrb_state* mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    MatrixKind kind = matrix_kind(v);
    // Anything that is not a matrix, including vectors and numbers, yields 0.0 rather than an
    // error.
    if (!matrix_is_matrix(kind)) return matrix_float(mrb, 0.0f);
    return matrix_float(mrb, matrix_determinant(matrix_read(mrb, v, kind)));
}

static mrb_value matrix_native_inverse(mrb_state* mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    MatrixKind kind = matrix_kind(v);
    if (kind == KIND_MAT3) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    if (kind == KIND_MAT4) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    // Mat3 and Mat4 raise ArgumentError above; every other non-Mat2 value returns nil.
    if (kind != KIND_MAT2) return mrb_nil_value();
    MatrixValue m = matrix_read(mrb, v, kind);
    float d = matrix_determinant(m);
    // A singular matrix returns nil.
    if (d == 0.0f) return mrb_nil_value();
    float f = 1.0f / d;
    MatrixValue out = m;
    // Swaps the diagonal, negates the off-diagonal and scales by 1/det: mat2(1, 2, 3, 4) has det
    // -2, giving rows (-2, 1) and (1.5, -0.5).
    out.m[0][0] = m.m[1][1] * f;
    out.m[0][1] = -m.m[0][1] * f;
    out.m[1][0] = -m.m[1][0] * f;
    out.m[1][1] = m.m[0][0] * f;
    return matrix_write(mrb, out);
}

static mrb_value matrix_native_transpose(mrb_state* mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // A non-Hash raises TypeError here; a Hash missing any of rows 0 to 2 raises through
    // matrix_row.
    if (!mrb_hash_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "transpose needs a matrix (mat3 or mat4), got %C", mrb_obj_class(mrb, v));
    }
    MatrixValue in = {};
    // Reads rows 0 to 2 and their x, y and z only, whatever the Hash's class.
    for (int i = 0; i < 3; ++i) matrix_read_vector(mrb, matrix_row(mrb, v, i), 3, in.m[i]);
    MatrixValue out = {};
    // The result is always a new Mat3 whose row i holds input column i.
    out.kind = KIND_MAT3;
    out.size = 3;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.m[i][j] = in.m[j][i];
    }
    return matrix_write(mrb, out);
}

// ---- registration ----

void matrix_register(mrb_state* mrb)
{
    // Order matches MatrixKind, so names[k] names classes[k].
    const char* names[7] = {nullptr, "Vec2", "Vec3", "Vec4", "Mat2", "Mat3", "Mat4"};
    g_matrix.classes[KIND_NONE] = nullptr;
    // The framework defines these Hash subclasses before natives register; defining answers the
    // existing ones (TypeError for another superclass) and lets a bare VM without the framework register.
    for (int k = KIND_VEC2; k <= KIND_MAT4; ++k) g_matrix.classes[k] = mrb_define_class(mrb, names[k], mrb->hash_class);
    const char* comps[4] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i) {
        g_matrix.comp[i] = mrb_symbol_value(mrb_intern_cstr(mrb, comps[i]));
        // Row keys are Integer values 0..3, matching what matrix_row looks up.
        g_matrix.row[i] = mrb_fixnum_value(i);
    }
    g_matrix.m_new = mrb_intern_lit(mrb, "new");

    struct RClass* functions = mrb_define_module(mrb, "MatrixFunctions");
    struct {
        const char* name;
        mrb_func_t func;
        mrb_aspec aspec;
    } const table[] = {
        {"vec2", matrix_native_vec2, MRB_ARGS_ANY()},
        {"mat2", matrix_native_mat2, MRB_ARGS_ANY()},
        {"vec3", matrix_native_vec3, MRB_ARGS_ANY()},
        {"mat3", matrix_native_mat3, MRB_ARGS_ANY()},
        {"vec4", matrix_native_vec4, MRB_ARGS_ANY()},
        {"mat4", matrix_native_mat4, MRB_ARGS_ANY()},
        {"mul", matrix_native_mul, MRB_ARGS_ANY()},
        {"add", matrix_native_add, MRB_ARGS_ANY()},
        {"normalize", matrix_native_normalize, MRB_ARGS_REQ(1)},
        {"normalize!", matrix_native_normalize_bang, MRB_ARGS_REQ(1)},
        {"dot", matrix_native_dot, MRB_ARGS_ANY()},
        {"cross", matrix_native_cross, MRB_ARGS_ANY()},
        {"distance", matrix_native_distance, MRB_ARGS_REQ(2)},
        {"determinant", matrix_native_determinant, MRB_ARGS_REQ(1)},
        {"inverse", matrix_native_inverse, MRB_ARGS_REQ(1)},
        {"transpose", matrix_native_transpose, MRB_ARGS_REQ(1)},
    };
    // Defined as module functions, so they are callable as MatrixFunctions.mul(...) or without a
    // receiver where the module is included.
    for (const auto& entry : table) mrb_define_module_function(mrb, functions, entry.name, entry.func, entry.aspec);
}
