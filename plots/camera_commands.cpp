// The camera commands: campos, camtarget and camup (a stored vector or its
// automatic mode), camproj, camva, and the relative moves camdolly,
// camorbit, campan, camroll and camzoom. They write no element: the camera
// lives in the current subplot's ScaleRecord, and they never create a
// figure.

#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/errors.h"
#include "plots/plot_frame.h"
#include "plots/raster_controls.h"

namespace orv {

namespace {

// Each builtin wraps its body in a lambda and hands it to runCameraCommand, which runs it on a
// PlotFrame and settles whether the plot is marked as changed. A body checks its arguments on the
// value stack before it touches the ScaleRecord, so a rejected argument leaves the camera as it
// was. Vector, projection and zoom edits end with updateProjection; the view angle and the other
// moves go through their own helpers. The vector, projection and angle commands can also answer
// through pushCameraResult, while the moves push nothing. CameraVector selects a field and its
// automatic bit together, which lets one body serve three commands.
enum class CameraVector { kViewPoint, kTarget, kUp };

// Gives a pointer into the record itself, so the same call serves for storing a new vector and for
// reading one back. It points at three consecutive doubles.
double* cameraField(ScaleRecord& s, CameraVector which) {
    switch (which) {
        case CameraVector::kViewPoint: return s.viewPoint;
        case CameraVector::kTarget: return s.target;
        case CameraVector::kUp: break;
    }
    return s.upVector;
}

// Must pair with cameraField case by case: a set bit means the vector is automatic, a cleared bit
// means the stored one is kept.
int64_t cameraBit(CameraVector which) {
    switch (which) {
        case CameraVector::kViewPoint: return kCameraAutoViewPoint;
        case CameraVector::kTarget: return kCameraAutoTarget;
        case CameraVector::kUp: break;
    }
    return kCameraAutoUp;
}

// Three values of a double array (plain or N-dimensional): 47 for other
// kinds, 21 for another count.
int readCameraVector(zem::EngineContext* ctx, double out[3]) {
    // Text and logicals are refused by kind first, before the double array is asked for.
    if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0)) return zem::kErrWrongType47;
    int64_t nd = 0, count = 0;
    const int64_t* dims = nullptr;
    double* re = nullptr;
    double* im = nullptr;
    if (zem::getDoubleArray(ctx, 0, &nd, &dims, &count, &re, &im) != 0) return zem::kErrWrongType47;
    // Only the number of elements counts, not the shape: 1x3, 3x1 and 1x1x3 all pass, while an
    // empty array has count 0 and gives the size error.
    if (count != 3) return zem::kErrBadSize;
    // The values are copied out so that the caller can pop the argument afterwards.
    std::memcpy(out, re, 3 * sizeof(double));
    return 0;
}

// The result convention: nargout 1 pushes the value; a statement pushes it
// when nothing was given, and the void value after a change.
template <typename Push>
int pushCameraResult(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, Push push) {
    // With nargout 0 nothing is pushed, even for a query. A negative nargout marks a statement:
    // campos with no argument then falls through to push(), while campos with a vector pushes
    // void.
    if (nargout == 0) return 0;
    if (nargout < 0 && nargin > 0) return zem::pushVoid(ctx);
    return push();
}

int cameraVectorBody(PlotFrame& f, int64_t nargin, int64_t nargout, CameraVector which) {
    zem::EngineContext* ctx = f.ctx;
    ScaleRecord& s = f.record->scale;
    const int64_t bit = cameraBit(which);
    if (nargin > 0) {
        if (zem::isChar(ctx, 0)) {
            char text[16] = {};
            int64_t length = 0;
            if (zem::getByteString(ctx, 0, text, sizeof text, &length) != 0) return zem::kErrUnknownOpt;
            // Length and bytes are both compared, so the match is exact and case-sensitive: "Auto"
            // or "autos" ends in kErrUnknownOpt with the flags untouched.
            if (length == 4 && std::memcmp(text, "auto", 4) == 0) {
                s.cameraFlags |= bit;
                updateProjection(s);
                updateProjection(s);
            } else if (length == 6 && std::memcmp(text, "manual", 6) == 0) {
                // The value in force first, then it is kept.
                updateProjection(s);
                // Cleared only after the update above, which still ran with the old mode; clearing
                // it earlier would keep whatever vector was stored before that update.
                s.cameraFlags &= ~bit;
                updateProjection(s);
            } else {
                return zem::kErrUnknownOpt;
            }
        } else {
            double v[3];
            if (int rc = readCameraVector(ctx, v)) return rc;
            std::memcpy(cameraField(s, which), v, sizeof v);
            // Giving a vector implies manual mode. The bit goes before the update, so that the
            // projection is worked out with this vector as a fixed one.
            s.cameraFlags &= ~bit;
            updateProjection(s);
        }
        // Popped before the result is pushed, so that the result takes the argument's place on the
        // stack.
        zem::popValue(ctx);
    }
    return pushCameraResult(ctx, nargin, nargout, [&] {
        double* out = nullptr;
        // The answer is a 3x1 column whatever the shape of the argument, so a 1x3 row comes back
        // as a column.
        const int64_t dims[2] = {3, 1};
        if (int rc = zem::pushNewArray(ctx, 2, dims, &out, nullptr)) return rc;
        // The push does not move the subplot records (they live in the
        // runtime's area, not on the value stacks).
        std::memcpy(out, cameraField(s, which), 3 * sizeof(double));
        return 0;
    });
}

int camprojBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    ScaleRecord& s = f.record->scale;
    if (nargin > 0) {
        if (!zem::isChar(ctx, 0)) return zem::kErrWrongType47;
        char text[16] = {};
        int64_t length = 0;
        if (zem::getByteString(ctx, 0, text, sizeof text, &length) != 0) return zem::kErrUnknownOpt;
        const std::string_view t(text, size_t(length));
        bool ortho = false;
        if (t == "orthographic" || t == "o") ortho = true;
        else if (t == "perspective" || t == "p") ortho = false;
        else return zem::kErrUnknownOpt;
        // Naming the mode already in force leaves the record alone. The order of steps depends on
        // the direction: going to orthographic, one update runs under perspective before the
        // switch; going back, the switch comes first and both updates run under perspective.
        if (ortho != (s.orthographic != 0)) {
            if (ortho) {
                updateProjection(s);
                s.orthographic = 1;
                updateProjection(s);
            } else {
                s.orthographic = 0;
                updateProjection(s);
                updateProjection(s);
            }
        }
        zem::popValue(ctx);
    }
    return pushCameraResult(ctx, nargin, nargout, [&] {
        const char* name = s.orthographic ? "orthographic" : "perspective";
        return zem::pushCString(ctx, int64_t(std::strlen(name)), name);
    });
}

int camvaBody(PlotFrame& f, int64_t nargin, int64_t nargout) {
    zem::EngineContext* ctx = f.ctx;
    ScaleRecord& s = f.record->scale;
    if (nargin > 0) {
        int64_t r = 0, c = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
            zem::getDoubleMatrix(ctx, 0, &r, &c, &re, &im) != 0) {
            return zem::kErrWrongType47;
        }
        if (r != 1 || c != 1) return zem::kErrNonScalarArg;
        // A complex scalar passes if its imaginary part is zero: 3+0i is taken as 3, 3+2i is
        // refused.
        if (im != nullptr && im[0] != 0) return zem::kErrWrongType47;
        // Read before the pop, since re points at the argument's own data.
        const double angle = re[0];
        zem::popValue(ctx);
        setViewAngle(s, angle);
        s.cameraFlags &= ~kCameraAutoViewAngle;
    }
    // Reads the angle back from the record instead of echoing the argument, so a query and a
    // change answer by the same route.
    return pushCameraResult(ctx, nargin, nargout,
                            [&] { return zem::pushRealScalar(ctx, getViewAngle(s)); });
}

int camdollyBody(PlotFrame& f) {
    double v[3];
    if (int rc = readCameraVector(f.ctx, v)) return rc;
    zem::popValue(f.ctx);
    dollyCamera(f.record->scale, v, false);
    return 0;
}

int camorbitBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "r[r")) return rc;
    // second keeps 0 when only one argument came: camorbit(30) calls orbitCamera with 30 and 0.
    double second = 0, first = 0;
    if (nargin == 2) {
        // The last argument is on top of the stack, so it comes off first: for camorbit(30, 10)
        // this pop gives 10 and the next gives 30.
        if (int rc = zem::popRealScalar(ctx, &second)) return rc;
    }
    if (int rc = zem::popRealScalar(ctx, &first)) return rc;
    orbitCamera(f.record->scale, first, second);
    return 0;
}

int campanBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    // Unlike camorbit, both numbers are required, so both pops run unconditionally, again last
    // argument first.
    if (int rc = zem::checkArgSignature(ctx, nargin, "rr")) return rc;
    double second = 0, first = 0;
    if (int rc = zem::popRealScalar(ctx, &second)) return rc;
    if (int rc = zem::popRealScalar(ctx, &first)) return rc;
    panCamera(f.record->scale, first, second);
    return 0;
}

int camrollBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "r")) return rc;
    double angle = 0;
    if (int rc = zem::popRealScalar(ctx, &angle)) return rc;
    rollCamera(f.record->scale, angle);
    return 0;
}

int camzoomBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "r")) return rc;
    double factor = 0;
    if (int rc = zem::popRealScalar(ctx, &factor)) return rc;
    ScaleRecord& s = f.record->scale;
    // Brings the projection up to date while the view angle may still be automatic, before that
    // mode is switched off and the zoom applied.
    updateProjection(s);
    s.cameraFlags &= ~kCameraAutoViewAngle;
    // Factors multiply up over calls: camzoom(2) twice leaves zoom3D four times as large, and
    // camzoom(0.5) undoes one of them.
    s.zoom3D *= factor;
    updateProjection(s);
    return 0;
}

// The current subplot of the current figure (no figure is created), the
// body, and the changed mark: always, or only when an argument was given.
template <typename Body>
int runCameraCommand(zem::EngineContext* ctx, bool markAlways, int64_t nargin, Body body) {
    // The 0 stands where contour passes kFrameCreateFigure in its own frame call. A plain query
    // such as campos with no argument has markAlways false and nargin 0, so it asks for no changed
    // mark.
    return runInPlotFrame(ctx, 0, markAlways || nargin > 0, body);
}

}  // namespace

int camposBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runCameraCommand(ctx, false, nargin, [&](PlotFrame& f) {
        return cameraVectorBody(f, nargin, nargout, CameraVector::kViewPoint);
    });
}

int camtargetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runCameraCommand(ctx, false, nargin, [&](PlotFrame& f) {
        return cameraVectorBody(f, nargin, nargout, CameraVector::kTarget);
    });
}

int camupBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runCameraCommand(ctx, false, nargin, [&](PlotFrame& f) {
        return cameraVectorBody(f, nargin, nargout, CameraVector::kUp);
    });
}

int camprojBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runCameraCommand(ctx, false, nargin,
                            [&](PlotFrame& f) { return camprojBody(f, nargin, nargout); });
}

int camvaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runCameraCommand(ctx, false, nargin,
                            [&](PlotFrame& f) { return camvaBody(f, nargin, nargout); });
}

// The relative moves pass true for markAlways, as they have no query form, and leave nargout
// unnamed because they give no result.
int camdollyBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runCameraCommand(ctx, true, nargin, [&](PlotFrame& f) { return camdollyBody(f); });
}

int camorbitBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runCameraCommand(ctx, true, nargin, [&](PlotFrame& f) { return camorbitBody(f, nargin); });
}

int campanBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runCameraCommand(ctx, true, nargin, [&](PlotFrame& f) { return campanBody(f, nargin); });
}

int camrollBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runCameraCommand(ctx, true, nargin, [&](PlotFrame& f) { return camrollBody(f, nargin); });
}

int camzoomBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runCameraCommand(ctx, true, nargin, [&](PlotFrame& f) { return camzoomBody(f, nargin); });
}

}  // namespace orv
