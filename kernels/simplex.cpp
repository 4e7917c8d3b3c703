/*
 * Turns a bounded linear program into one over non-negative or free variables, solves it and maps
 * the answer back. solveLinearProgram copies the data into the buffer, shifts or mirrors bounded
 * variables and hands the result to runSimplex, which runs a first phase only when some right-hand
 * side is negative. Both phases loop over simplexStep, which picks an entering and a leaving
 * variable and lets pivotBasis swap them. basis, nonbasic and basisInverse describe one state and
 * must change together. Basic values are not stored but recomputed from b, so a perturbed b takes
 * effect at the next step.
 */
#include "kernels/simplex.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zem {

namespace {

// An absolute limit, not scaled by b: an artificial left at 1e-14 already makes the problem
// infeasible.
constexpr double kFeasibilityTolerance = 2.220446049250313e-15;

// d = B^-1 * (column of variable q).
void transformColumn(const double* a, const int64_t* colmap, int64_t m, int64_t n, int64_t q,
                     const double* basisInverse, double* d) {
    if (q < n) {
        for (int64_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (int64_t l = 0; l < m; ++l) sum += basisInverse[i * m + l] * a[l * n + q];
            d[i] = sum;
        }
        return;
    }
    // Slack and artificial columns are signed unit vectors, so the product is just one column of
    // the inverse. The complement keeps the sign even for row 0: ~0 is -1, whereas -0 would read
    // back as +e_0. For row 2 the code is -3, and ~(-3) gives 2 again.
    const int64_t code = colmap[q - n];
    const int64_t t = code >= 0 ? code : ~code;
    const double sign = code >= 0 ? 1.0 : -1.0;
    for (int64_t i = 0; i < m; ++i) d[i] = sign * basisInverse[i * m + t];
}

double costOf(const double* c, int64_t m, int64_t n, int64_t j) {
    // With real costs, slacks and artificials both count as zero, so an artificial that stays
    // basic in phase 2 does not affect pricing.
    if (c != nullptr) return j < n ? c[j] : 0.0;
    return j >= n + m ? -1.0 : 0.0;
}

// Row r of the basis inverse times b: the value of the basic variable of r.
double basicValue(const double* basisInverse, const double* b, int64_t m, int64_t r) {
    double sum = 0.0;
    for (int64_t i = 0; i < m; ++i) sum += basisInverse[r * m + i] * b[i];
    return sum;
}

bool isFreeStructural(const uint8_t* isFree, int64_t n, int64_t j) {
    return j >= 0 && j < n && isFree != nullptr && isFree[j] != 0;
}

// Counts degenerate steps and perturbs the right-hand side after too many
// in a row.
struct DegeneracyGuard {
    int64_t counter = 0;
    void note(int result, int64_t iteration, double* b, int64_t m, int64_t n) {
        if (result == kSimplexPivoted) {
            counter = 0;
        } else if (result == kSimplexDegenerate) {
            // With m + n = 5 the counter climbs to 6 over six degenerate steps, and the seventh
            // changes b.
            if (counter <= m + n) {
                ++counter;
            } else {
                for (int64_t k = 0; k < m; ++k) {
                    // Each row gets a slightly different increment, which breaks ties in the ratio
                    // test; iteration 0 adds about 2.4e-8 to row 0. The change stays in b, so the
                    // final values include it.
                    const uint64_t v =
                        (uint64_t(iteration) + uint64_t(k)) * 1664525u + 1013904223u;
                    b[k] += double(v) * 1e-7 * 0x1p-32;
                }
                counter = 0;
            }
        }
    }
};

void fillAll(double* y, int64_t n, double value) {
    for (int64_t j = 0; j < n; ++j) y[j] = value;
}

}  // namespace

int64_t linearProgramBufferWords(int64_t m, int64_t n) {
    constexpr int64_t kLimit = int64_t(1) << 28;
    // With both sizes at most 2^28, big is at most 2^29 and its square 2^58, so the sum below fits
    // in 64 bits. For m = 2, n = 3 it is 25 + 15 + 35 + 9 + 1 + 1 = 86 words.
    if (m < 0 || n < 0 || m > kLimit || n > kLimit) return -1;
    const int64_t big = m + n;
    return big * big + n * big + 7 * big + 3 * n + 1 + (2 * n + 7) / 8;
}

// Updates the inverse by row operations instead of inverting again. The caller must choose k and r
// so that the entering column has a non-zero entry in row r, since that entry is the divisor. With
// column (2, 4) and r = 1 the factors become (-0.5, 0.25), which turn the column into (0, 1).
void pivotBasis(const double* a, const int64_t* colmap, int64_t m, int64_t n, int64_t k, int64_t r,
                int64_t* basis, int64_t* nonbasic, double* basisInverse, double* workColumn) {
    const int64_t q = nonbasic[k];
    nonbasic[k] = basis[r];
    basis[r] = q;
    double* d = workColumn;
    transformColumn(a, colmap, m, n, q, basisInverse, d);
    const double p = d[r];
    for (int64_t i = 0; i < m; ++i) d[i] = -d[i] / p;
    d[r] = 1.0 / p;
    const double* pivotRow = basisInverse + r * m;
    for (int64_t i = 0; i < m; ++i) {
        if (i == r) continue;
        double* row = basisInverse + i * m;
        for (int64_t l = 0; l < m; ++l) row[l] += d[i] * pivotRow[l];
    }
    // Row r is scaled last because the loop above needs its old contents.
    double* rowR = basisInverse + r * m;
    for (int64_t l = 0; l < m; ++l) rowR[l] *= d[r];
}

int simplexStep(const double* a, const double* b, const double* c, const uint8_t* isFree,
                const int64_t* colmap, int64_t m, int64_t n, int64_t extra, int64_t* basis,
                int64_t* nonbasic, double* basisInverse, double* workColumn) {
    double* d = workColumn;
    double best = 0.0;
    int64_t entering = -1;
    bool upward = true;
    for (int64_t k = 0; k < n + extra; ++k) {
        const int64_t j = nonbasic[k];
        transformColumn(a, colmap, m, n, j, basisInverse, d);
        double reduced = costOf(c, m, n, j);
        // Reduced costs are computed afresh from the current inverse, so no row of them has to be
        // updated by a pivot.
        for (int64_t l = 0; l < m; ++l) reduced -= costOf(c, m, n, basis[l]) * d[l];
        if (reduced > best) {
            best = reduced;
            entering = k;
            // The comparison is strict, so among equal gains the earliest nonbasic position wins.
            upward = true;
        } else if (isFreeStructural(isFree, n, j) && -reduced > best) {
            best = -reduced;
            entering = k;
            upward = false;
        }
    }
    if (entering < 0) return kSimplexOptimal;

    // The pricing loop left the column of the last candidate in d, so the chosen one has to be
    // computed again.
    transformColumn(a, colmap, m, n, nonbasic[entering], basisInverse, d);
    int64_t leaving = -1;
    double bestRatio = 0.0;
    for (int64_t l = 0; l < m; ++l) {
        // A free basic variable has no lower bound to run into, so it cannot limit the step.
        if (isFreeStructural(isFree, n, basis[l])) continue;
        const double t = d[l];
        // Going down, t and the ratios have the opposite sign, and the ratio nearest zero is the
        // tightest. Basic values 6 and 2 with t = -2 and -1 give -3 and -2; step -2 leaves 2 and
        // 0, while -3 would push the second below zero.
        if (upward ? !(t > 0.0) : !(t < 0.0)) continue;
        const double ratio = basicValue(basisInverse, b, m, l) / t;
        if (leaving < 0 || (upward ? ratio < bestRatio : ratio > bestRatio)) {
            leaving = l;
            bestRatio = ratio;
        }
    }
    if (leaving < 0) return kSimplexUnbounded;
    pivotBasis(a, colmap, m, n, entering, leaving, basis, nonbasic, basisInverse, workColumn);
    // Only an upward step with a positive ratio resets the guard's counter; a downward step
    // reports kSimplexDegenerate whatever its length.
    return (upward && bestRatio > 0.0) ? kSimplexPivoted : kSimplexDegenerate;
}

int runSimplex(double* a, double* b, const double* c, const uint8_t* isFree, int64_t m, int64_t n,
               double* y, Word* work) {
    // Layout of work: m*m inverse, m scratch column, 2m colmap (slacks, then artificials), m
    // basis, and up to n + m nonbasic positions, one extra for each artificial.
    double* basisInverse = reinterpret_cast<double*>(work);
    double* workColumn = basisInverse + m * m;
    int64_t* colmap = work + m * m + m;
    int64_t* basis = colmap + 2 * m;
    int64_t* nonbasic = basis + m;

    for (int64_t i = 0; i < m * m; ++i) basisInverse[i] = 0.0;
    for (int64_t i = 0; i < m; ++i) {
        basisInverse[i * m + i] = 1.0;
        colmap[i] = i;
        colmap[m + i] = 0;
        basis[i] = n + i;
    }
    for (int64_t j = 0; j < n; ++j) nonbasic[j] = j;

    int64_t artificials = 0;
    int64_t extraPositions = 0;  // nonbasic positions beyond n in phase 2
    for (int64_t row = 0; row < m; ++row) {
        if (!(b[row] < 0.0)) continue;
        // Negating the row makes its right-hand side positive but turns its slack column into
        // -e_row, which cannot start in the basis. An artificial with +e_row takes its place, so
        // the starting inverse is still the identity. For example, -x <= -3 becomes x - s + e = 3
        // with e basic at 3.
        for (int64_t j = 0; j < n; ++j) a[row * n + j] = -a[row * n + j];
        b[row] = -b[row];
        colmap[row] = ~row;
        nonbasic[n + artificials] = n + row;
        colmap[m + artificials] = row;
        basis[row] = n + m + artificials;
        ++artificials;
    }

    if (artificials > 0) {
        DegeneracyGuard guard;
        const int64_t limit = 100 * m;
        int result = kSimplexPivoted;
        bool optimal = false;
        for (int64_t it = 0; it < limit; ++it) {
            result = simplexStep(a, b, nullptr, isFree, colmap, m, n, artificials, basis, nonbasic,
                                 basisInverse, workColumn);
            if (result == kSimplexOptimal) {
                optimal = true;
                break;
            }
            if (result == kSimplexUnbounded) {
                fillAll(y, n, std::numeric_limits<double>::infinity());
                return 1;
            }
            guard.note(result, it, b, m, n);
        }
        if (!optimal) return 0;

        // Artificials still basic must be at zero; drive them out through
        // the first other nonbasic variable whose column has a non-zero
        // entry in their row. A row where every such entry is zero is
        // redundant: its artificial stays basic at zero, never takes part in
        // a ratio test with a non-zero pivot, and phase 2 prices one more
        // nonbasic position for it.
        for (int64_t row = 0; row < m; ++row) {
            if (basis[row] < n + m) continue;
            if (basicValue(basisInverse, b, m, row) >= kFeasibilityTolerance) {
                fillAll(y, n, std::numeric_limits<double>::quiet_NaN());
                return 1;
            }
            for (int64_t k = 0; k < n + artificials; ++k) {
                if (nonbasic[k] >= n + m) continue;
                transformColumn(a, colmap, m, n, nonbasic[k], basisInverse, workColumn);
                if (workColumn[row] != 0.0) {
                    pivotBasis(a, colmap, m, n, k, row, basis, nonbasic, basisInverse,
                               workColumn);
                    break;
                }
            }
        }
        int64_t kept = 0;
        // Packs the list in place, dropping artificials that have left the basis. What remains
        // beyond n equals the number still basic: with n = 3, two artificials and one still basic,
        // four of five positions are kept and extraPositions is 1.
        for (int64_t k = 0; k < n + artificials; ++k) {
            if (nonbasic[k] < n + m) nonbasic[kept++] = nonbasic[k];
        }
        extraPositions = kept - n;
    }

    DegeneracyGuard guard;
    // The added 1 matters when m is 0: one step must still run to tell optimal from unbounded.
    const int64_t limit = 100 * m + 1;
    for (int64_t it = 0; it < limit; ++it) {
        const int result = simplexStep(a, b, c, isFree, colmap, m, n, extraPositions, basis,
                                       nonbasic, basisInverse, workColumn);
        if (result == kSimplexOptimal) {
            // Nonbasic variables sit at zero, so only basic structural ones need a value.
            fillAll(y, n, 0.0);
            for (int64_t row = 0; row < m; ++row) {
                if (basis[row] < n) y[basis[row]] = basicValue(basisInverse, b, m, row);
            }
            return 1;
        }
        if (result == kSimplexUnbounded) {
            fillAll(y, n, std::numeric_limits<double>::infinity());
            return 1;
        }
        guard.note(result, it, b, m, n);
    }
    return 0;
}

int solveLinearProgram(const double* a, const double* b, const double* c, int64_t m, int64_t n,
                       const double* lb, int64_t nLb, const double* ub, int64_t nUb, double* x,
                       Word* buffer) {
    // A variable with both bounds costs one more row, so up to m + n rows can arise; every block
    // is sized for that before the real count is known.
    const int64_t big = m + n;
    double* ac = reinterpret_cast<double*>(buffer);
    double* bc = ac + n * big;
    double* cc = bc + big;
    double* shift = cc + n;
    Word* work = buffer + n * big + big + 2 * n;
    uint8_t* negated = reinterpret_cast<uint8_t*>(work + big * big + 6 * big + n + 1);
    uint8_t* isFree = negated + n;

    if (m * n > 0) std::memcpy(ac, a, size_t(m * n) * sizeof(double));
    for (int64_t i = 0; i < m; ++i) bc[i] = b[i];
    for (int64_t j = 0; j < n; ++j) {
        cc[j] = c[j];
        shift[j] = 0.0;
        negated[j] = 0;
        isFree[j] = 0;
    }

    const double inf = std::numeric_limits<double>::infinity();
    int64_t rows = m;
    for (int64_t j = 0; j < n; ++j) {
        const bool hasLower = j < nLb && lb[j] != -inf;
        const bool hasUpper = j < nUb && ub[j] != inf;
        if (hasLower) {
            shift[j] = lb[j];
            // Substitutes x = lb + x' with x' >= 0. A finite upper bound then becomes a row of its
            // own: bounds 2 and 5 give x' <= 3. If ub is below lb the new right-hand side is
            // negative, and phase 1 finds the problem infeasible.
            for (int64_t k = 0; k < rows; ++k) bc[k] -= ac[k * n + j] * lb[j];
            if (hasUpper) {
                for (int64_t l = 0; l < n; ++l) ac[rows * n + l] = 0.0;
                ac[rows * n + j] = 1.0;
                bc[rows] = ub[j] - lb[j];
                ++rows;
            }
        } else if (hasUpper) {
            shift[j] = ub[j];
            negated[j] = 1;
            // Substitutes x = ub - x', so the column and its cost change sign. bc must be adjusted
            // first, while the coefficient still has its original sign.
            for (int64_t k = 0; k < rows; ++k) {
                bc[k] -= ac[k * n + j] * ub[j];
                ac[k * n + j] = -ac[k * n + j];
            }
            cc[j] = -cc[j];
        } else {
            isFree[j] = 1;
        }
    }

    if (runSimplex(ac, bc, cc, isFree, rows, n, x, work) == 0) return 0;
    // Undoes the substitutions: with ub = 5 and x' = 3 the result is 2. NaN passes through
    // unchanged, and +inf turns into -inf for a mirrored variable.
    for (int64_t j = 0; j < n; ++j) x[j] = negated[j] ? -x[j] + shift[j] : x[j] + shift[j];
    return 1;
}

}  // namespace zem
