# Small vectors and matrices as Hashes (so they print, save and compare like any Hash). The
# arithmetic is native and fills MatrixFunctions at boot; `Matrix.mul(...)` or, after
# `include MatrixFunctions`, plain `mul(...)`.
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

# The two operators every vector and matrix class answers.
module MatrixOperators
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Vec2 < Hash
  include MatrixOperators
end

class Mat2 < Hash
  include MatrixOperators
end

class Vec3 < Hash
  include MatrixOperators
end

class Mat3 < Hash
  include MatrixOperators
end

class Vec4 < Hash
  include MatrixOperators
end

class Mat4 < Hash
  include MatrixOperators
end
