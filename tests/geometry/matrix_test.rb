# Vectors and matrices of MatrixFunctions: constructors, products in both orders, and the rest.

M = Matrix

def assert_vec(expected, actual, message = nil)
  ok = actual.is_a?(Hash) && expected.all? { |k, v| actual[k].is_a?(Float) && near?(v, actual[k]) }
  return ScriptAssert.pass if ok
  ScriptAssert.record_failure("expected about #{expected.inspect}, got #{actual.inspect}#{message ? " (#{message})" : ''}")
end

def assert_rows(rows, m)
  rows.each_with_index { |row, i| assert_vec(row, m[i], "row #{i}") }
end

assert('constructors keep their values and make rows of their size') do
  v = M.vec2(1, 2)
  assert_kind_of(Vec2, v)
  assert_equal({ x: 1, y: 2 }, v)
  assert_true(v[:x].is_a?(Integer))
  assert_vec({ x: 1.0, y: 2.0 }, M.mul(v))
  assert_kind_of(Vec4, M.mat4(*(1..16).to_a)[3])
  assert_kind_of(Vec2, M.mat2(1, 2, 3, 4)[1])
  [[:vec2, 1, "~vec2~ must be given 2 arguments."], [:mat4, 15, "~mat4~ must be given 16 arguments."],
   [:vec3, 4, "~vec3~ must be given 3 arguments."]].each do |name, count, text|
    e = assert_raise(ArgumentError) { M.send(name, *Array.new(count, 1)) }
    assert_equal(text, e.message) if e
  end
end

assert('mul: Mat2 products are A x B, Mat3 products are B x A, arguments unchanged') do
  a = M.mat2(1, 2, 3, 4)
  b = M.mat2(5, 6, 7, 8)
  assert_rows([{ x: 19, y: 22 }, { x: 43, y: 50 }], M.mul(a, b))
  assert_equal({ x: 1, y: 2 }, a[0])
  a3 = M.mat3(1, 2, 0, 0, 1, 0, 0, 0, 1)
  b3 = M.mat3(1, 0, 0, 3, 1, 0, 0, 0, 1)
  # B x A: row 1 of B (3 1 0) times A gives (3, 7, 0)
  assert_rows([{ x: 1, y: 2, z: 0 }, { x: 3, y: 7, z: 0 }, { x: 0, y: 0, z: 1 }], M.mul(a3, b3))
  assert_vec({ x: 0.0, y: 1.0 }, M.mul(M.vec2(1, 0), M.mat2(0, -1, 1, 0)))
  assert_vec({ x: 3.0, y: 8.0 }, M.mul(M.vec2(1, 2), M.vec2(3, 4)))
  assert_vec({ x: 3.0, y: 8.0 }, M.vec2(1, 2) * M.vec2(3, 4))
end

assert('mul and add with numbers, nil and unsupported pairs') do
  v = M.vec2(1, 1)
  assert_nil(M.mul(v, nil))
  assert_true(M.add(v, nil).equal?(v))
  assert_true(M.add(v).equal?(v))
  assert_equal(6.0, M.mul(2, 3))
  assert_equal(5, M.mul(5))
  assert_nil(M.mul(v, 2))
  assert_nil(M.mul)
  assert_vec({ x: 4.0, y: 6.0 }, M.add(M.vec2(1, 2), M.vec2(3, 4)))
  assert_rows([{ x: 2, y: 2 }, { x: 2, y: 2 }], M.mat2(1, 1, 1, 1) + M.mat2(1, 1, 1, 1))
  assert_nil(M.add(M.vec2(1, 2), M.vec3(1, 2, 3)))
end

assert('normalize, dot, cross, distance') do
  assert_vec({ x: 0.0, y: 0.0 }, M.normalize(M.vec2(0, 0)))
  assert_vec({ x: 0.6, y: 0.8 }, M.normalize(M.vec2(3, 4)))
  v = M.vec2(3, 4)
  assert_true(M.normalize!(v).equal?(v))
  assert_vec({ x: 0.6, y: 0.8 }, v)
  assert_nil(M.normalize(5))
  assert_equal(32.0, M.dot(M.vec3(1, 2, 3), M.vec3(4, 5, 6)))
  w = M.vec2(1, 2)
  assert_true(M.dot(w).equal?(w))
  assert_nil(M.dot(M.vec2(1, 2), M.vec3(1, 2, 3)))
  assert_vec({ x: 0.0, y: 0.0, z: 1.0 }, M.cross(M.vec3(1, 0, 0), M.vec3(0, 1, 0)))
  assert_equal(5.0, M.distance(M.vec2(0, 0), M.vec2(3, 4)))
  assert_nil(M.distance(M.vec2(0, 0), M.vec3(0, 0, 0)))
  assert_raise(ArgumentError) { M.distance(M.vec2(0, 0)) }
end

assert('determinant, inverse and transpose') do
  identity = M.mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
  assert_equal(1.0, M.determinant(identity))
  assert_equal(72.0, M.determinant(M.mat4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2)))
  assert_equal(-2.0, M.determinant(M.mat2(1, 2, 3, 4)))
  assert_equal(1.0, M.determinant(M.mat3(2, 0, 0, 0, 0.5, 0, 0, 0, 1)))
  assert_equal(0.0, M.determinant(M.vec2(1, 2)))
  assert_nil(M.inverse(M.mat2(1, 2, 2, 4)))
  inv = M.inverse(M.mat2(4, 7, 2, 6))
  assert_kind_of(Mat2, inv)
  assert_rows([{ x: 0.6, y: -0.7 }, { x: -0.2, y: 0.4 }], inv)
  e = assert_raise(ArgumentError) { M.inverse(M.mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)) }
  assert_equal("~inverse~ for ~mat3~ not implemented yet.", e.message) if e
  e = assert_raise(ArgumentError) { M.inverse(identity) }
  assert_equal("~inverse~ for ~mat4~ not implemented yet.", e.message) if e
  assert_nil(M.inverse(5))
  t = M.transpose(M.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9))
  assert_kind_of(Mat3, t)
  assert_rows([{ x: 1, y: 4, z: 7 }, { x: 2, y: 5, z: 8 }, { x: 3, y: 6, z: 9 }], t)
  assert_rows([{ x: 1, y: 5, z: 9 }, { x: 2, y: 6, z: 10 }, { x: 3, y: 7, z: 11 }], M.transpose(M.mat4(*(1..16).to_a)))
  assert_raise(TypeError) { M.transpose(M.vec2(1, 2)) }
end

class MatrixUser
  include MatrixFunctions
  def make
    vec2(1, 2)
  end
end

assert('a class that includes MatrixFunctions calls the functions directly') do
  assert_equal({ x: 1, y: 2 }, MatrixUser.new.make)
end
