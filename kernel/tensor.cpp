/*
 * Converts a tensor's slots in place; the form code is passed by value, so the caller must update
 * its own.
 */
#include "kernel/tensor.h"

#include <cmath>

#include "kernel/constants.h"

namespace kernel {

void TOCART(double& a, double& b, double& c, int form) {
  if (form == kSpherical) {
    const double mean = a, aniso = b, rhomb = c;
    // Mean 2, anisotropy 3, rhombicity 1 give 1.5, 0.5, 4; TOSPHR turns these back.
    a = mean - aniso / 3.0 + rhomb / 2.0;
    b = mean - aniso / 3.0 - rhomb / 2.0;
    c = mean + 2.0 * aniso / 3.0;
  } else if (form == kAxial) {
    b = a;
  }
}

void TOSPHR(double& a, double& b, double& c, int form) {
  if (form == kSpherical) return;
  // An axial b slot holds 0, not yy, so yy comes from a.
  const double x = a, y = (form == kAxial) ? a : b, z = c;
  a = (x + y + z) / 3.0;
  b = z - (x + y) / 2.0;
  c = x - y;
}

void TOAXIL(double& a, double& b, double& c, int form) {
  if (form == kAxial) return;
  if (form == kSpherical) TOCART(a, b, c, form);
  // Averaging loses xx - yy, so a rhombic tensor cannot be recovered.
  a = (a + b) / 2.0;
  b = 0.0;
}

bool ISAXIAL(double a, double b, double c, int form) {
  switch (form) {
    case kAxial:
      return true;
    case kSpherical:
      return std::fabs(c) < kZero;
    default:
      return std::fabs(a - b) < kZero;
  }
}

}  // namespace kernel
