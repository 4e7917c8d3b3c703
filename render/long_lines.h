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

#include <cmath>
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

// Writes the n points of a long stroked line through a device's sink,
// thinned and in pieces of at most `limit` points, each stroked and the
// next begun at its last point with the dash phase that the length drawn so
// far gives; a segment the sink calls far off moves the pen and starts the
// dash pattern again, as a new subpath does. The sink gives the value
// written for a coordinate (`value`), tells far-off segments from the raw
// coordinates (`farOff`), and writes a stroke (`stroke`), a dash phase
// (`dashPhase`), a move (`moveTo`, with whether it begins a path) and a
// segment (`lineTo`).
template <class Sink>
void writeLongLine(Sink& sink, const double* x, const double* y, int64_t n, int64_t limit,
                   const DashPattern& dash) {
    LineThinner thinner(kLineThinningTolerance);
    int64_t points = 0;   // in the current piece
    double lastX = 0, lastY = 0;
    double length = 0;    // of the current subpath, up to (lastX, lastY)
    bool phased = false;  // the current piece's dash phase is not 0
    auto setPhase = [&](double phase) {
        sink.dashPhase(dash, phase);
        phased = phase != 0;
    };
    auto lineTo = [&](double px, double py) {
        if (points >= limit) {
            sink.stroke();
            if (dash.lengths != nullptr) setPhase(continuedDashPhase(dash, length));
            sink.moveTo(lastX, lastY, true);
            points = 1;
        }
        sink.lineTo(px, py);
        length += std::hypot(px - lastX, py - lastY);
        lastX = px, lastY = py;
        ++points;
    };
    auto moveTo = [&](double px, double py) {
        if (points >= limit || phased) {
            if (points > 0) sink.stroke();
            if (phased) setPhase(0);
            points = 0;
        }
        sink.moveTo(px, py, points == 0);
        lastX = px, lastY = py;
        length = 0;
        ++points;
        thinner.start(px, py);
    };
    moveTo(sink.value(x[0]), sink.value(y[0]));
    double kx = 0, ky = 0;
    for (int64_t i = 1; i < n; ++i) {
        const double px = sink.value(x[i]), py = sink.value(y[i]);
        if (sink.farOff(x[i - 1], y[i - 1], x[i], y[i])) {
            if (thinner.finish(&kx, &ky)) lineTo(kx, ky);
            moveTo(px, py);
        } else if (thinner.add(px, py, &kx, &ky)) {
            lineTo(kx, ky);
        }
    }
    if (thinner.finish(&kx, &ky)) lineTo(kx, ky);
    sink.stroke();
}

}  // namespace orv
