// Thinning of long polylines for the export devices.

#include "render/long_lines.h"

#include <cmath>

namespace orv {

// The cone's bounds keep their old values here; they are read only while hasCone_ is true, so
// clearing the flag is enough.
void LineThinner::restart(double x, double y) {
    anchorX_ = x;
    anchorY_ = y;
    hasCandidate_ = false;
    hasCone_ = false;
    reach_ = 0;
}

void LineThinner::start(double x, double y) { restart(x, y); }

// Each point is held back as the candidate until the next one shows whether it can go: the cone is
// narrowed in local copies, which are stored only when the candidate is dropped.
bool LineThinner::add(double x, double y, double* keptX, double* keptY) {
    if (!hasCandidate_) {
        candidateX_ = x;
        candidateY_ = y;
        hasCandidate_ = true;
        return false;
    }
    // The candidate would be left out: the cone narrowed by its own.
    bool cone = hasCone_;
    double loX = loX_, loY = loY_, hiX = hiX_, hiY = hiY_, reach = reach_;
    bool fits = true;
    const double cx = candidateX_ - anchorX_, cy = candidateY_ - anchorY_;
    const double cd = std::sqrt(cx * cx + cy * cy);
    if (!std::isfinite(cd)) {
        fits = false;
    } else if (cd > tolerance_) {
        // Directions within asin(tolerance / distance) of the candidate's.
        const double ux = cx / cd, uy = cy / cd;
        // cd exceeds the tolerance here, so s is below 1 and the root is real. At twice the
        // tolerance s is 0.5, which allows 30 degrees to either side.
        const double s = tolerance_ / cd, c = std::sqrt(1 - s * s);
        const double aX = ux * c + uy * s, aY = uy * c - ux * s;  // turned clockwise
        const double bX = ux * c - uy * s, bY = uy * c + ux * s;  // counter-clockwise
        if (!cone) {
            loX = aX, loY = aY, hiX = bX, hiY = bY;
            cone = true;
        } else {
            // A positive cross product means the new bound lies further inside, so the cone only
            // ever shrinks.
            if (loX * aY - loY * aX > 0) loX = aX, loY = aY;
            if (bX * hiY - bY * hiX > 0) hiX = bX, hiY = bY;
            if (loX * hiY - loY * hiX < 0) fits = false;  // the cone is empty
        }
        if (cd > reach) reach = cd;
    }
    if (fits && cone) {
        const double px = x - anchorX_, py = y - anchorY_;
        const double pd = std::sqrt(px * px + py * py);
        fits = std::isfinite(pd) && pd >= reach && loX * py - loY * px >= 0 &&
               px * hiY - py * hiX >= 0;
    }
    if (fits) {
        hasCone_ = cone;
        loX_ = loX, loY_ = loY, hiX_ = hiX, hiY_ = hiY, reach_ = reach;
        candidateX_ = x;
        candidateY_ = y;
        return false;
    }
    *keptX = candidateX_;
    *keptY = candidateY_;
    // restart clears the candidate, so the new point has to be stored after it.
    restart(candidateX_, candidateY_);
    candidateX_ = x;
    candidateY_ = y;
    hasCandidate_ = true;
    return true;
}

bool LineThinner::finish(double* keptX, double* keptY) {
    if (!hasCandidate_) return false;
    *keptX = candidateX_;
    *keptY = candidateY_;
    hasCandidate_ = false;
    return true;
}

double continuedDashPhase(const DashPattern& dash, double length) {
    if (dash.lengths == nullptr || !(dash.period > 0) || !std::isfinite(length)) return 0;
    // fmod keeps the sign of length, hence the correction below. Length 19 with period 8 gives
    // phase 3.
    const double phase = std::fmod(length, dash.period);
    return phase < 0 ? phase + dash.period : phase;
}

}  // namespace orv
