#pragma once
// The linear-algebra operators: matrix product, right and left matrix
// division, inverse, determinant and matrix power. Each works on 2-D double
// matrices (real or complex) through the dense kernels and hands scalar
// operands and operands of other classes to the element-wise operations.
// Each reads its operands from the value stacks (x below the top, y on top;
// inv and det take the top value), replaces them by the result and answers 0
// or an engine error code.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int mtimes(EngineContext* ctx);
int mrdivide(EngineContext* ctx);
int mldivide(EngineContext* ctx);
int inv(EngineContext* ctx);
int det(EngineContext* ctx);
int mpower(EngineContext* ctx);

// C := A*B with A rows-by-inner, B inner-by-cols and C rows-by-cols, all row
// by row. C must not overlap A or B; A and B may be the same matrix.
void multiplyRealMatrices(int64_t rows, int64_t inner, int64_t cols, const double* a,
                          const double* b, double* c);
// The same in complex arithmetic; each matrix's imaginary block follows its
// real block.
void multiplyComplexMatrices(int64_t rows, int64_t inner, int64_t cols, const double* a,
                             const double* b, double* c);

// Installs the handlers of the opcodes above.
void installMatrixBuiltins();

// Installs the handlers of the matrix operators, the transposition family,
// the elementary functions and the trigonometric and hyperbolic functions.
void installMathBuiltins();

}  // namespace zem
