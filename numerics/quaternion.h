#pragma once
// The builtin class quaternion: arrays of w + x i + y j + z k of any size,
// held as typed values of the class's own kind. Data words of a value:
// ndims, numel, h = ndims + 3, the dims, then the four component arrays
// (w, x, y, z) of numel doubles each, in the engine's element order. One
// builtin table in library "!quaternion" (callable from sandboxed code); its
// first row names the class. Worker engines do not have it.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* quaternionBuiltinTable();

// Quaternion kernels on (w, x, y, z) quadruples.
struct Quad {
    double w, x, y, z;
};
// Hamilton product p q (i^2 = j^2 = k^2 = ijk = -1).
Quad quaternionProduct(const Quad& p, const Quad& q);
// (w, -x, -y, -z) / |q|^2.
Quad quaternionInverse(const Quad& q);
Quad quaternionExp(const Quad& q);
Quad quaternionLog(const Quad& q);
Quad quaternionSqrt(const Quad& q);
Quad quaternionSin(const Quad& q);
Quad quaternionCos(const Quad& q);
Quad rollPitchYawToQuaternion(double roll, double pitch, double yaw);
void quaternionToRollPitchYaw(const Quad& q, double* roll, double* pitch, double* yaw);
// Row-major 3-by-3 rotation matrix of q / |q| (the identity for |q|^2 < 2^-52).
void quaternionToRotationMatrix(const Quad& q, double* r);

}  // namespace zem
