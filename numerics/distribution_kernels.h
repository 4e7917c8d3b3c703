#pragma once
// Scalar pieces of the probability distributions that need no engine: the
// gamma density and the inverses of the regularised incomplete gamma and
// beta functions. Pure functions, as the special-function kernels.

namespace zem {

// Density of the gamma distribution of shape a and scale theta; 0 below 0.
double gammaDensity(double x, double a, double theta);

// x with P(a, x/theta) = p by Newton iteration in the standard variable,
// started at the mode a - 1 for a > 1.1, else at 0.1; 0 at p = 0, +Inf at
// p = 1, NaN for a < 0, theta < 0 or p outside [0, 1]. False when 99 steps
// did not converge or the incomplete gamma function failed.
bool inverseGamma(double p, double a, double theta, double* out);

// x with I_x(a, b) = p by Newton iteration from the mean, kept inside
// (0, 1); 0 at p = 0 and 1 at p = 1, NaN for a < 0, b < 0 or p outside
// [0, 1]. False as for inverseGamma.
bool inverseBeta(double p, double a, double b, double* out);

}  // namespace zem
