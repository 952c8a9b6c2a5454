/*
 * Holds the shared state through which the batch programs pass parameters, file names and flags,
 * and converts the parameter structs to and from the flat arrays of the file layout. Each pack and
 * unpack pair spells out the same field order twice, so a change to one table has to be made in
 * the other too. The small helpers below handle blank-padded names and processor time.
 */
#include "batch/records.h"

#include <algorithm>
#include <ctime>

namespace batch {

EprDat0 eprdat0;
EprDat1 eprdat1;
double cmax = 0;
FNames fnames;
FilCom filcom;
FlgCom flgcom;
bool hfdflg = false;
Timer timer;

namespace {
bool cpu_frozen = false;
std::clock_t last_clock = 0;
}  // namespace

// The 40 scalars take slots 0 to 39, fgm 40 to 44, fam 45 to 49, d2psi 50 to 74 and d2bed 75 to
// 99, which fills kNumReals exactly.
void pack_reals(const EprDat0& p, double out[kNumReals]) {
  const double head[40] = {p.gxx,   p.gyy,    p.gzz,    p.axx, p.ayy, p.azz,  p.dr,     p.dp,
                           p.dm,    p.d0r,    p.d0p,    p.drt, p.dpt, p.dmt,  p.d0rt,   p.d0pt,
                           p.oss,   p.osst,   p.psi,    p.bag, p.bed, p.b0,   p.fieldi, p.fieldf,
                           p.cgtol, p.shiftr, p.shifti, p.a0,  p.g0,  p.btol, p.a20,    p.a22,
                           p.a40,   p.a42,    p.b10,    p.b20, p.c20, p.c22,  p.c40,    p.c42};
  for (int i = 0; i < 40; ++i) out[i] = head[i];
  for (int i = 1; i <= 5; ++i) out[39 + i] = p.fgm(i);
  for (int i = 1; i <= 5; ++i) out[44 + i] = p.fam(i);
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 5; ++i) {
      // The first index runs fastest, as in Fortran column order: d2psi(2, 3) goes to 49 + 2 + 10
      // = 61.
      out[49 + i + 5 * (j - 1)] = p.d2psi(i, j);
      out[74 + i + 5 * (j - 1)] = p.d2bed(i, j);
    }
}

// Uses a table of addresses in the order of pack_reals. An entry dropped without changing the size
// 40 would leave a null pointer at the end, which the loop would then write through.
void unpack_reals(const double in[kNumReals], EprDat0& p) {
  double* head[40] = {&p.gxx,   &p.gyy,    &p.gzz,    &p.axx, &p.ayy, &p.azz,  &p.dr,     &p.dp,
                      &p.dm,    &p.d0r,    &p.d0p,    &p.drt, &p.dpt, &p.dmt,  &p.d0rt,   &p.d0pt,
                      &p.oss,   &p.osst,   &p.psi,    &p.bag, &p.bed, &p.b0,   &p.fieldi, &p.fieldf,
                      &p.cgtol, &p.shiftr, &p.shifti, &p.a0,  &p.g0,  &p.btol, &p.a20,    &p.a22,
                      &p.a40,   &p.a42,    &p.b10,    &p.b20, &p.c20, &p.c22,  &p.c40,    &p.c42};
  for (int i = 0; i < 40; ++i) *head[i] = in[i];
  for (int i = 1; i <= 5; ++i) p.fgm(i) = in[39 + i];
  for (int i = 1; i <= 5; ++i) p.fam(i) = in[44 + i];
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 5; ++i) {
      p.d2psi(i, j) = in[49 + i + 5 * (j - 1)];
      p.d2bed(i, j) = in[74 + i + 5 * (j - 1)];
    }
}

void pack_ints(const EprDat1& p, int out[kNumInts]) {
  const int v[kNumInts] = {p.in2,  p.itype, p.lemx,  p.lomx,   p.mmx,    p.kmx,    p.jmx,
                           p.nmx,  p.imx,   p.ipnmx, p.nfield, p.nstep,  p.ndim,   p.neltot,
                           p.nelv, p.nelre, p.nelim, p.jdelta, p.kdelta, p.lkmdff, p.lkmtrc};
  for (int i = 0; i < kNumInts; ++i) out[i] = v[i];
}

// Stores the values as they come, without checking ranges, so limits such as ndim against an array
// size are for the caller to test.
void unpack_ints(const int in[kNumInts], EprDat1& p) {
  int* v[kNumInts] = {&p.in2,  &p.itype, &p.lemx,  &p.lomx,   &p.mmx,    &p.kmx,    &p.jmx,
                      &p.nmx,  &p.imx,   &p.ipnmx, &p.nfield, &p.nstep,  &p.ndim,   &p.neltot,
                      &p.nelv, &p.nelre, &p.nelim, &p.jdelta, &p.kdelta, &p.lkmdff, &p.lkmtrc};
  for (int i = 0; i < kNumInts; ++i) *v[i] = in[i];
}

std::string pad(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

// Depends on the namlth of the current calculation, so setnam has to run first; a length of zero
// or less gives an empty string.
std::string used(const std::string& name) {
  std::size_t n = fnames.namlth > 0 ? static_cast<std::size_t>(fnames.namlth) : 0;
  return name.substr(0, std::min(n, name.size()));
}

float cpu_seconds() {
  // Returns before last_clock is touched, so the first call after unfreezing also counts the time
  // spent frozen.
  if (cpu_frozen) return 0.0f;
  std::clock_t now = std::clock();
  // Subtracting before the conversion keeps short intervals exact; a float holds whole ticks only
  // up to 2^24 = 16777216.
  float s = static_cast<float>(now - last_clock) / static_cast<float>(CLOCKS_PER_SEC);
  last_clock = now;
  return s;
}

void set_cpu_frozen(bool frozen) { cpu_frozen = frozen; }

}  // namespace batch
