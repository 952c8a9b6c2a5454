// The records of the batch programs telva, morda and skelin: the parameter file's reals and
// integers (eprdat0, eprdat1, cmax), the file names of one calculation (fnames), the identifier
// and flag-string lists (filcom), the run flags (flgcom, hfdflg) and the timer.
#pragma once
#include <string>

#include "kernel/array1.h"

namespace batch {

// Reals of the parameter file, in file order (100 doubles).
struct EprDat0 {
  double gxx = 0, gyy = 0, gzz = 0;
  double axx = 0, ayy = 0, azz = 0;
  double dr = 0, dp = 0, dm = 0;  // diffusion rates in 1/s (printed only)
  double d0r = 0, d0p = 0;        // cage diffusion rates in 1/s (printed only)
  double drt = 0, dpt = 0, dmt = 0, d0rt = 0, d0pt = 0;  // the same in gauss: enter the matrix
  double oss = 0, osst = 0;
  double psi = 0, bag = 0, bed = 0;
  double b0 = 0;
  double fieldi = 0, fieldf = 0;
  double cgtol = 0;
  double shiftr = 0, shifti = 0;
  double a0 = 0, g0 = 0;
  double btol = 0;
  double a20 = 0, a22 = 0, a40 = 0, a42 = 0, b10 = 0, b20 = 0, c20 = 0, c22 = 0, c40 = 0, c42 = 0;
  kernel::Array1<double, 5> fgm;  // fgm(i) is the spherical component m = i - 3
  kernel::Array1<double, 5> fam;
  kernel::Array2<double, 5, 5> d2psi;  // d2psi(i, j) = d^2_{i-3, j-3}(psi)
  kernel::Array2<double, 5, 5> d2bed;
};
inline constexpr int kNumReals = 100;
inline constexpr int kNumInts = 21;

// The 100 reals in file order, and back.
void pack_reals(const EprDat0& p, double out[kNumReals]);
void unpack_reals(const double in[kNumReals], EprDat0& p);

// Integers of the parameter file, in file order (21 int32).
struct EprDat1 {
  int in2 = 0, itype = 0;
  int lemx = 0, lomx = 0, mmx = 0, kmx = 0, jmx = 0, nmx = 0, imx = 0, ipnmx = 0;
  int nfield = 0, nstep = 0, ndim = 0, neltot = 0, nelv = 0, nelre = 0, nelim = 0;
  int jdelta = 0, kdelta = 0, lkmdff = 0, lkmtrc = 0;
};
void pack_ints(const EprDat1& p, int out[kNumInts]);
void unpack_ints(const int in[kNumInts], EprDat1& p);

extern EprDat0 eprdat0;
extern EprDat1 eprdat1;
// Largest f-expansion coefficient of the potential record; travels in the parameter file.
extern double cmax;

inline constexpr int kNameLen = 30;
inline constexpr int kMaxIds = 101;
inline constexpr int kFlagLen = 10;

// File names of one calculation, each 30 characters blank padded.
struct FNames {
  bool nameok = false;
  int namlth = 0;  // length of the stem plus 4
  std::string fileid, prname, fmname, bsname, spname, rlname, tdname, tfname, mtname, mfname,
      vtname, tsname, egname, ixname;
};
extern FNames fnames;

// The used part of a name: its first namlth characters (at most the 30 it has).
std::string used(const std::string& name);

struct FilCom {
  kernel::Array1<std::string, kMaxIds> files;  // files(i): identifier i, 30 characters
  kernel::Array1<std::string, kMaxIds> flags;  // flags(i): its flag string, 10 characters
};
extern FilCom filcom;

struct FlgCom {
  bool rdflg = false, stmflg = false, stvflg = false, tdlflg = false, savflg = false,
       angflg = false;
};
extern FlgCom flgcom;
// Full electron-spin space in the basis and the matrix elements (kept in step with the
// kernel's flag by the batch calculations before each basis or matrix).
extern bool hfdflg;

// CPU seconds of the current calculation and of the run.
struct Timer {
  float cpu1 = 0, cpu2 = 0, cpu3 = 0, cputot = 0;
};
extern Timer timer;

// Processor seconds used since the previous call (the first call counts from the start).
float cpu_seconds();
// Tests: make cpu_seconds() return 0 so that transcripts do not depend on the machine.
void set_cpu_frozen(bool frozen);

// Blank-pads (or cuts) s to n characters.
std::string pad(std::string_view s, std::size_t n);

}  // namespace batch
