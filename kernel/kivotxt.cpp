/*
 * Keeps the message texts as blank-padded rows of fixed width in the global KIVOTXT, filled from
 * constant templates when it is constructed. set_eprerr_field writes numbers over the placeholder
 * letters of a row, and reset_eprerr brings the templates back. Both change the shared table
 * without a lock, so calls from several threads need ordering by the caller.
 */
#include "kernel/kivotxt.h"

#include <algorithm>

namespace kernel {

namespace {

// clang-format off
const char* const kEprErr[kNumEprErr] = {
    "Zero nuclear spin assumed",
    "Positive B0 assumed",
    "High-field approx. may not apply",
    "Nonzero potential with jump/free: ipdf set to 0",
    "Zero potential with aniso. viscos.: ipdf set to 0",
    "Discrete jumps with aniso. viscos.: ipdf set 0",
    "lemx may be at most 20 with orienting potential",
    "Basis set adjusted to (iii,iii,iii,iii,iii,iii,ii)",
    "NSTEP too large: adjusted to iiiii",
    "CGTOL too small: adjusted to xxxxxxxxx",
    "SHIFTR too small: adjusted to xxxxxxxxx",
    "CG did not converge after iiiii steps",
    "Angle alpham not needed w/ axial g-matrix",
    "Angle alphad not needed w/ axial diffusion tensor",
    "Taylor series for Bessel function did not converge",
    "Zero B0",
    "Zero g-tensor element",
    "Error in tridiagonal matrix storage",
    "Too many matrix elements",
    "Matrix dimension too large",
    "User halt during matrix calculation",
    "User halt during CG tridiagonalization",
    "Too many tridiagonal matrix elements",
    "Bracketing did not find minimum within step bound",
    "Number of points in spectrum is zero",
    "Field range of spectrum is zero",
    "Spectrum too long for Gaussian convolution",
    "Orienting potential too strong: exp(U) overflows",
};

// Indexed by the status itself, from 0, whereas kEprErr holds code n at n - 1.
const char* const kMinErr[12] = {
    "Bad input parameters",
    "Chi-squared convergence",
    "X vector convergence",
    "Chi-squared/X vector convergence",
    "Gradient convergence",
    "Max function evaluations reached",
    "Max iterations reached",
    "FTOL too small",
    "XTOL too small",
    "Zero Jacobian or GTOL too small",
    "Terminated internally",
    "Single calculation completed",
};
// clang-format on

std::string padded(const char* s, std::size_t width) {
  // resize also cuts a text longer than width, so a longer template would lose its end.
  std::string t(s);
  t.resize(width, ' ');
  return t;
}

}  // namespace

KivoTxt::KivoTxt() {
  for (int n = 1; n <= kNumEprErr; ++n) eprerr(n) = padded(kEprErr[n - 1], kEprErrLen);
  for (int n = 0; n <= 11; ++n) minerr(n) = padded(kMinErr[n], kMinErrLen);
}

// Built during static initialization; initializers in other source files can't rely on it being
// ready.
KivoTxt KIVOTXT;

void reset_eprerr() {
  // These five templates contain placeholder letters. A new template with such a field must be
  // added here, or its old numbers persist.
  for (int n : {kBasisAdjusted, kNstepLarge, kCgtolSmall, kShiftrSmall, kCgNoConverge})
    KIVOTXT.eprerr(n) = padded(kEprErr[n - 1], kEprErrLen);
}

void set_eprerr_field(int n, int first, int width, std::string_view value) {
  // The row is fetched before the other arguments are checked, so n must be a valid code, 1 to 28,
  // in every call.
  std::string& text = KIVOTXT.eprerr(n);
  if (first < 1 || width <= 0 || first > kEprErrLen) return;
  // Cuts the field at the end of the row: first = 48 with width = 9 leaves 3 characters, and
  // "12345" is stored as "123".
  width = std::min(width, kEprErrLen - first + 1);
  std::string field(value.substr(0, static_cast<std::size_t>(width)));
  field.resize(static_cast<std::size_t>(width), ' ');
  // The field has exactly the length it replaces, which keeps the row at 50 characters.
  text.replace(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(width), field);
}

}  // namespace kernel
