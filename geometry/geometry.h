// Geometry natives: the rect model, intersection searches and quad trees of QVK::Geometry, and the
// vector and matrix arithmetic of MatrixFunctions. Each registrar runs once per VM boot, after the
// framework bytecode, on the thread that boots the VM; the native registration calls
// geometry_register before the outputs natives and matrix_register after them.
#pragma once

struct mrb_state;

void geometry_register(mrb_state* mrb);  // QVK::Geometry: find_collisions, intersect_rect?, find_(all_)intersect_rect(_quad_tree), each_intersect_rect
void matrix_register(mrb_state* mrb);    // MatrixFunctions: vec2..mat4, mul, add, normalize(!), dot, cross, distance, determinant, inverse, transpose
