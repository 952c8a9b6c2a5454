#include "kernel/tridag.h"

#include <algorithm>

#include "kernel/stdio.h"

namespace kernel {

void TridagRecord::reset() {
  for (int s = 1; s <= kTdSites; ++s) {
    for (int k = 1; k <= kTdSpectra; ++k) {
      ltd(s, k) = 0;
      ntd(s, k) = 0;
      modtd(s, k) = 1;
    }
  }
  for (int k = 1; k <= kTdSites * kTdSpectra; ++k) {
    tdsite(k) = 0;
    tdspec(k) = 0;
  }
  nexttd = 1;
  ntdmat = 0;
}

void TridagRecord::mark_site(int site) {
  if (site < 1 || site > kTdSites) return;
  for (int k = 1; k <= kTdSpectra; ++k) modtd(site, k) = 1;
}

void TridagRecord::mark_spectrum(int spectrum) {
  if (spectrum < 1 || spectrum > kTdSpectra) return;
  for (int s = 1; s <= kTdSites; ++s) modtd(s, spectrum) = 1;
}

namespace {

// Removes a pair's entry from the pool list, keeping the others in pool order. A pair is
// listed at most once: a second entry (a pair reserved again before the squeeze dropped its
// old block, or a pair that has taken over the block of spectrum 1) would make TDSQZ see
// overlapping blocks. The space of a removed block is reclaimed by the next squeeze.
void unlist(int site, int spectrum) {
  TridagRecord& t = TRIDAG();
  int j = 0;
  for (int k = 1; k <= t.ntdmat; ++k) {
    if (t.tdsite(k) == site && t.tdspec(k) == spectrum) continue;
    ++j;
    t.tdsite(j) = t.tdsite(k);
    t.tdspec(j) = t.tdspec(k);
  }
  t.ntdmat = j;
}

}  // namespace

long TDLEN(const TdBlockInfo& info) {
  long m;
  if (info.nstep > 0) {
    m = info.nstep;
  } else if (info.pruned_dim > 0) {
    m = info.pruned_dim;
  } else {
    m = info.full_dim ? info.full_dim() : 0;
  }
  if (info.nstep <= 0) m = std::min<long>(m, kTdCgRows);
  if (m < 1) m = 1;  // every matrix needs at least its one diagonal element
  return info.nort > 1 ? static_cast<long>(info.nort) * m : m;
}

int TDCHEK(int site, int spectrum, const TdBlockInfo& info) {
  TridagRecord& t = TRIDAG();
  if (site < 1 || site > kTdSites || spectrum < 1 || spectrum > kTdSpectra) return 0;

  // In a series of tilt angles with several orientations the matrices do not depend on the
  // spectrum: every spectrum of the site reads the block of spectrum 1.
  if (t.modtd(site, 1) == 0 && spectrum > 1 && info.psi_series && info.nort > 1) {
    t.ltd(site, spectrum) = t.ltd(site, 1);
    t.ntd(site, spectrum) = t.ntd(site, 1);
    t.modtd(site, spectrum) = 0;
    unlist(site, spectrum);
  }
  if (t.modtd(site, spectrum) == 0) return 0;

  long len = TDLEN(info);
  if (t.nexttd + len > kTdMax) {
    const long nort = std::max(info.nort, 1);
    const long room = kTdMax - t.nexttd;
    const long need = nort * std::min<long>(len / nort, kTdCgMinRows);
    if (info.nstep > 0 || room < need) return 23;
    len = room;
  }
  unlist(site, spectrum);
  t.ntdmat += 1;
  t.ntd(site, spectrum) = static_cast<int>(len);
  t.modtd(site, spectrum) = 1;
  t.ltd(site, spectrum) = t.nexttd;
  t.nexttd += static_cast<int>(len);
  t.tdsite(t.ntdmat) = site;
  t.tdspec(t.ntdmat) = spectrum;
  return 0;
}

void TDTRIM(int site, int spectrum, long reserved) {
  TridagRecord& t = TRIDAG();
  if (site < 1 || site > kTdSites || spectrum < 1 || spectrum > kTdSpectra) return;
  const int used = t.ntd(site, spectrum);
  if (used < 0 || used > reserved || t.ltd(site, spectrum) + reserved != t.nexttd) return;
  t.nexttd = t.ltd(site, spectrum) + used;
}

void TDSQZ() {
  TridagRecord& t = TRIDAG();
  int next = 1;
  int j = 0;
  for (int k = 1; k <= t.ntdmat; ++k) {
    const int site = t.tdsite(k);
    const int spec = t.tdspec(k);
    if (t.modtd(site, spec) != 0) continue;  // stale: dropped
    const int first = t.ltd(site, spec);
    const int len = t.ntd(site, spec);
    if (first > next) {
      // Ascending copy: the target lies below the source.
      for (int i = 0; i < len; ++i) {
        t.alpha(next + i) = t.alpha(first + i);
        t.beta(next + i) = t.beta(first + i);
      }
      t.ltd(site, spec) = next;
      next += len;
    } else if (first == next) {
      next += len;
    } else {
      put_line(STDIO().luout, "*** Error in tridiagonal matrix storage ***");
    }
    ++j;
    t.tdsite(j) = site;
    t.tdspec(j) = spec;
  }
  t.nexttd = next;
  t.ntdmat = j;
}

}  // namespace kernel
