#pragma once
// Long polylines in exported files. A line of a million points costs file
// readers far more than its look needs: rasterisers stroke a path's every
// segment (most of them far below a device pixel long), and the time some
// of them take grows faster than the path's length. The EPS and PDF devices
// therefore write a stroked line of more than kLongLinePoints points
// thinned (a point goes only when every point left out lies within
// kLineThinningTolerance of the segment that replaces it) and in pieces of
// at most kLongLinePoints points, each piece starting at the last point of
// the one before, a dash pattern taken up where the piece before left it.

#include <cstdint>

namespace orv {

// Points in a piece; a stroked line longer than this is a long line.
constexpr int64_t kLongLinePoints = 2000;
// Points (1/72000 inch): far below a pixel of any printer or zoomed view.
constexpr double kLineThinningTolerance = 0.001;

// Leaves out the points of a run of connected points that a straight
// segment passes within the tolerance. Fed the run's points in order; it
// keeps the first (start), then hands out each point it keeps as it comes
// to know it (add), and the last at the end (finish). Allocation-free, one
// pass: the segment from the last kept point must reach at least as far as
// every point left out since, in a direction inside the cone of directions
// that pass within the tolerance of each of them.
class LineThinner {
public:
    explicit LineThinner(double tolerance) : tolerance_(tolerance) {}

    // Begins a run at (x, y), which is kept (the caller writes it).
    void start(double x, double y);
    // The next point of the run. Answers true, with the point in *keptX,
    // *keptY, when the point before it has to be kept.
    bool add(double x, double y, double* keptX, double* keptY);
    // Ends the run. Answers true, with the last point, when it is still to
    // be written (the run had more than its first point).
    bool finish(double* keptX, double* keptY);

private:
    void restart(double x, double y);

    double tolerance_;
    double anchorX_ = 0, anchorY_ = 0;       // the last point kept
    double candidateX_ = 0, candidateY_ = 0; // the end of the segment so far
    bool hasCandidate_ = false;
    bool hasCone_ = false;                   // a point left out lies beyond the tolerance
    double loX_ = 0, loY_ = 0, hiX_ = 0, hiY_ = 0;  // unit directions bounding the cone
    double reach_ = 0;                       // farthest point left out beyond the tolerance
};

// The period and the on-off lengths of a dash pattern, for taking it up
// again in the next piece of a long line.
struct DashPattern {
    const char* lengths = nullptr;  // "[3 2 1 2]"; null: a solid line
    double period = 0;
};

// The phase at which a dash pattern continues after `length` points of
// path: length modulo the period (0 for a solid line).
double continuedDashPhase(const DashPattern& dash, double length);

}  // namespace orv
