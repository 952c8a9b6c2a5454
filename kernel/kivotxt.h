// The message tables shared by the calculation and the fit: `eprerr`, the warning and error
// texts of a calculation (codes 1..15 warnings, 16.. fatal), each 50 characters blank padded,
// and `minerr`, the 12 termination texts of the least-squares engine (status 0..11), each 32
// characters. They sit in the kernel because the parameter check and the spectrum drivers
// write into the templates of eprerr; the interpreter keeps its other tables itself.
#pragma once
#include <string>
#include <string_view>

#include "kernel/array1.h"

namespace kernel {

constexpr int kEprErrLen = 50;
constexpr int kMinErrLen = 32;
constexpr int kNumEprErr = 28;

// Codes of eprerr that the kernel issues by name.
enum CalcCode : int {
  kZeroSpin = 1,
  kPositiveB0 = 2,
  kHighField = 3,
  kPotJumpFree = 4,
  kZeroPotAniso = 5,
  kJumpsAniso = 6,
  kLemxPotential = 7,
  kBasisAdjusted = 8,
  kNstepLarge = 9,
  kCgtolSmall = 10,
  kShiftrSmall = 11,
  kCgNoConverge = 12,
  kAlphamAxial = 13,
  kAlphadAxial = 14,
  kBesselSeries = 15,
  kZeroB0 = 16,
  kZeroG = 17,
  kTridiagStorage = 18,
  kTooManyElements = 19,
  kDimTooLarge = 20,
  kHaltMatrix = 21,
  kHaltCg = 22,
  kTooManyTridiag = 23,
  kBracketing = 24,
  kZeroPoints = 25,
  kZeroRange = 26,
  kSpectrumTooLong = 27,
  kPotentialTooStrong = 28,
};

struct KivoTxt {
  Array1<std::string, kNumEprErr> eprerr;  // 1..28, 50 characters each
  Array1<std::string, 12, 0> minerr;       // 0..11, 32 characters each
  KivoTxt();
};
extern KivoTxt KIVOTXT;

// Restores the template texts of eprerr (the ones the kernel overwrites with numbers).
void reset_eprerr();

// Overwrites characters first..first+width-1 (1-based) of eprerr text n with `value`,
// left-justified and blank padded to width; the text keeps its 50 characters.
void set_eprerr_field(int n, int first, int width, std::string_view value);

// One such overwrite, held back by a calculation on a worker thread and applied by the
// calling thread in the order the calculations would have run one after another.
struct EprerrEdit {
  int n = 0, first = 0, width = 0;
  std::string value;
  void apply() const { set_eprerr_field(n, first, width, value); }
};

}  // namespace kernel
