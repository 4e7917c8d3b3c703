#pragma once
// Chains of small reflections on consecutive rows, and the transposes that
// let reflections from the right run along rows: the kernels that the real
// Schur sweep and the double-shift eigenvalue sweep share. Reflection j of
// a chain acts on rows j, j+1, j+2 of y (rows j, j+1 for the last one when
// lastShort); all of a chain's reflections are applied in order to every
// column c0 .. c1-1, each column running down the rows with the two rows
// that the next reflection shares kept in registers, so every element is
// read and written once per chain. Per element the operations and their
// order are those of applying the reflections one at a time, so the results
// are the same to the last bit on every path.

#include <cstdint>
#include <memory>

namespace zem {

// H = I - tau[j]*(1, v)*(1, v)^T with v = (v[2j], v[2j+1]):
// s = tau*(a0 + v0*a1 + v1*a2); a0 -= s; a1 -= s*v0; a2 -= s*v1.
void reflectRowsChained(double* y, int64_t ld, int64_t m, const double* v, const double* tau,
                        bool lastShort, int64_t c0, int64_t c1);

// The reflections of the double-shift sweep, in the two forms it uses.
struct ShiftReflector {
    double x, y, z, q, r;
};

// Rows from the left: p = a0 + q*a1 + r*a2; a2 -= p*z; a1 -= p*y; a0 -= p*x.
void shiftRowsChained(double* y, int64_t ld, int64_t m, const ShiftReflector* f, bool lastShort,
                      int64_t c0, int64_t c1);

// Columns from the right, applied to the transposed rows:
// p = x*a0 + y*a1 + z*a2; a2 -= p*r; a1 -= p*q; a0 -= p.
void shiftColumnsChained(double* y, int64_t ld, int64_t m, const ShiftReflector* f,
                         bool lastShort, int64_t c0, int64_t c1);

// dst[c*ldDst + r] = src[r*ldSrc + c] for r < rows, c < cols.
void transposeCopy(const double* src, int64_t ldSrc, double* dst, int64_t ldDst, int64_t rows,
                   int64_t cols);

// A scratch array of doubles that grows on demand and is kept for later
// calls (one per thread where it is declared thread_local): on the heap
// rather than in every thread's static storage, which each new thread would
// pay for at its start. get() gives at least count doubles, or null when
// they cannot be had (the former array is then gone too).
class ScratchDoubles {
public:
    double* get(int64_t count) noexcept;

private:
    std::unique_ptr<double[]> buffer_;
    int64_t size_ = 0;
};

// The calling thread's work area for the rows above a sweep's window
// (transposed there by transposeCopy), at least count doubles: made on the
// thread's first sweep and kept, on the heap rather than in every thread's
// static storage (which each new thread would pay for at its start).
// Throws std::bad_alloc when it cannot be had.
double* chainTileBuffer(int64_t count);

// Forces the code the kernels above take (kWide: 512-bit registers, kAvx2:
// 256-bit registers, kPlain: the baseline instruction set; a path the
// processor lacks falls back to the next narrower one): for tests and
// measurements. kAuto picks the widest the processor has.
enum class ChainPath { kAuto = 0, kWide = 1, kAvx2 = 2, kPlain = 3 };
void setReflectChainPath(ChainPath path);
// The path the kernels take now (never kAuto).
ChainPath activeReflectChainPath();

}  // namespace zem
