// The slots of a site's parameter arrays, one enumeration for every part of the suite: the
// floating parameters fprm(1..54) and the integer parameters iprm(1..29) in table order. The
// interpreter's parameter codes are these slots (floating) and 100 + slot (integer).
#pragma once

namespace kernel::slot {

// clang-format off
enum Real : int {
  kPhase = 1, kGib0, kGib2, kWxx, kWyy, kWzz, kGxx, kGyy, kGzz, kAxx, kAyy, kAzz,
  kRx, kRy, kRz, kDx, kDy, kDz, kPml, kPmxy, kPmzz, kDjf, kDjfprp, kOss, kPsi,
  kAlphad, kBetad, kGammad, kAlpham, kBetam, kGammam, kC20, kC22, kC40, kC42, kC44,
  kLb, kDc20, kB10, kB20, kA20, kA22, kA40, kA42, kA44, kBag, kB0, kGamman,
  kCgtol, kShiftr, kShifti, kRange,
  kFieldi, kDfld,  // 53, 54: first field point and field step of the spectrum
};
enum Int : int {
  kIn2 = 1, kIpdf, kIst, kMl, kMxy, kMzz, kLemx, kLomx, kKmn, kKmx, kMmn, kMmx, kIpnmx,
  kNort, kNstep, kNfield, kIderiv, kJmx, kNmx, kImx,
  kIwform, kIgform, kIaform, kIrform, kIdform,  // 21..25: tensor forms of W, g, A, R, R0
  kIbasis,                                      // 26: dimension of an assigned pruned basis
  kIort = 27,
};
// clang-format on
static_assert(kRange == 52 && kDfld == 54 && kImx == 20 && kIdform == 25 && kIbasis == 26);

}  // namespace kernel::slot
