// Constants every part of the suite shares: the magnitude below which a value counts as zero,
// pi, and the physical constants of the rate and field conversions (cgs units, as the
// parameter files store them).
#pragma once

namespace kernel {

inline constexpr double kZero = 3e-15;  // |x| below this counts as 0
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 2 * kPi;
inline constexpr double kBetaE = 9.2731e-21;  // Bohr magneton, erg/G
inline constexpr double kHbar = 1.05443e-27;  // reduced Planck constant, erg s

}  // namespace kernel
