// Conversions between the three forms in which a tensor's three slots can be held: Cartesian
// principal values (xx, yy, zz), spherical components (mean, anisotropy zz - (xx+yy)/2,
// rhombicity xx - yy) and axial components (perpendicular, 0, parallel). They live in the
// kernel because the parameter check converts with them; the interpreter's LET and
// AXIAL/CARTESIAN/SPHERICAL commands use the same routines.
#pragma once

namespace kernel {

// Tensor form codes as stored with each tensor.
enum TensorForm : int { kFormUnset = 0, kCartesian = 1, kSpherical = 2, kAxial = 3 };

// Convert the slots (a, b, c) in place from form `form` to the named form. A form that is
// not spherical or axial (including 0, "not yet given") is read as Cartesian.
void TOCART(double& a, double& b, double& c, int form);
void TOSPHR(double& a, double& b, double& c, int form);
void TOAXIL(double& a, double& b, double& c, int form);

// True when the tensor held in form `form` is axially symmetric (xx = yy within 3e-15).
// Form 0 holds Cartesian values and is tested as such.
bool ISAXIAL(double a, double b, double c, int form);

}  // namespace kernel
