#pragma once
// The erlocus image: the complex plane shaded by the smallest weighted
// change of a polynomial's lower coefficients that puts a root at each
// point. The erlocus command stores the polynomial, the weight matrix and
// the colours as an element of kind 48; the image is computed when the
// subplot is drawn, one residual per device pixel of the upper half plane
// (the lower half is its mirror image), and handed to the device's image
// operation row by row.
//
// Payload of kind 48, in doubles: n; the n + 1 coefficients p; the n-by-n
// weight matrix M (row by row); the threshold count c; the c thresholds,
// squared; then the c colours as red, green, blue bytes packed into
// ceil(3c / 8) doubles: n(n + 1) + c + ceil(3c / 8) + 3 doubles in all.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"

namespace orv {

// The pieces of a kind-48 payload. Pointers point into the payload.
struct ErlocusPieces {
    const double* p;           // n + 1 coefficients
    const double* m;           // n x n weights
    int64_t n;
    int64_t c;                 // thresholds; 0 for the default ramp
    const double* thresholds;  // c squared thresholds, or null
    const uint8_t* colours;    // 3c bytes, or null
};

// Splits a kind-48 payload of `length` doubles into its pieces. False when
// a count is not a whole number >= 0 or the counts do not add up to the
// length.
bool decodeErlocusPayload(const double* payload, int64_t length, ErlocusPieces* out);

// The weighted residual r(x + jy) of p with weights m; scratch: 2n doubles.
double evalErlocusResidual(const double* p, const double* m, int64_t n, double x, double y,
                           double* scratch);

// Draws the image of the plot rectangle at the device's resolution: pixel
// rows through the image operation (nothing without it), colours from the
// thresholds (squared; c of them, or none for the default ramp) and their
// red, green, blue bytes. Needs 2n doubles plus three planes of one row in
// the scratch area, else nothing is drawn.
void drawErlocusImage(const double* p, const double* m, int64_t n, int64_t c,
                      const double* thresholds, const uint8_t* colours, double* scratch,
                      int64_t scratchDoubles, const ScaleRecord& s, const DeviceOps* ops,
                      intptr_t device);

}  // namespace orv
