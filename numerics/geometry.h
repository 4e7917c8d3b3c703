#pragma once
// Delaunay triangulation of scattered points in any dimension (Bowyer-Watson
// insertion inside a huge enclosing simplex), Voronoi vertices and cells
// derived from it, point location in simplices and scattered-data
// interpolation over the triangulation. One builtin table in library "!ZEM"
// (callable from sandboxed code); worker engines do not have these rows.
// Point sets are matrices with one point per row.

#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* geometryBuiltinTable();

// Centre of the sphere through the n + 1 points verts[0..n] (0-based rows of
// the n-column point array pts), as the least-squares solution of the pair
// equations (a - b).c = (|a|^2 - |b|^2)/2 through a rank-cut SVD; r2 (when
// not null) gets the squared distance from the centre to the first vertex.
// work: circumsphereWorkWords(n) doubles.
int64_t circumsphereWorkWords(int64_t n);
void findCircumsphere(const double* pts, int64_t n, const int64_t* verts, double* centre,
                      double* r2, double* work);

// The triangulation core on plain arrays: pts holds m points of n
// coordinates. capacity is the largest number of simplices (and of open
// facets) the work may hold; abortCheck, when set, is asked after each
// insertion. simplices gets the rows of 0-based vertex indices (n + 1 each),
// onHull (when not null) m flags. Answers 0, 3 (capacity) or 501 (abort).
int triangulatePoints(const double* pts, int64_t m, int64_t n, int64_t capacity,
                      bool (*abortCheck)(void*), void* abortData, std::vector<int64_t>* simplices,
                      std::vector<uint8_t>* onHull);

// For q query points xi (n coordinates each) the 0-based row of the first
// simplex of tri (k rows of n + 1 one-based vertex indices, stored as
// doubles) that contains it, or -1; bary (when not null) gets n + 1
// barycentric coordinates per point (NaN outside). 29 for a vertex index
// that is not an integer in 1..m (NaN included), else 0.
int locatePoints(const double* pts, int64_t m, int64_t n, const double* tri, int64_t k,
                 const double* xi, int64_t q, std::vector<int64_t>* simplex,
                 std::vector<double>* bary);

}  // namespace zem
