// TRIDAG: the store of tridiagonal matrices of kivo. One pool of diagonal (alpha) and
// off-diagonal (beta) coefficients holds a block per (site, spectrum) pair; a block holds the
// matrices of all director orientations of the pair one after the other, each ending with an
// off-diagonal element of exactly 0. modtd(site, spectrum) = 1 marks a block that must be
// recomputed before use; storing a parameter that changes the Liouville matrix sets it.
#pragma once
#include <functional>

#include "kernel/active.h"
#include "kernel/array1.h"
#include "kernel/scmat.h"
#include "kernel/zkernels.h"

namespace kernel {

constexpr int kTdMax = 12000;  // coefficients in the pool
constexpr int kTdSites = 3;
constexpr int kTdSpectra = 4;
// Rows reserved per orientation when NSTEP is not set: the CG of a Liouville matrix converges
// in a few hundred steps whatever the dimension, and NSTEP itself may be at most this much.
constexpr int kTdCgRows = 1000;
// Fewest rows per orientation a block without NSTEP may shrink to when the pool is short.
constexpr int kTdCgMinRows = 100;

struct TridagRecord {
  Array1<cplx, kTdMax> alpha;                 // diagonal elements of all stored matrices
  Array1<cplx, kTdMax> beta;                  // off-diagonal elements, parallel to alpha
  Array2<int, kTdSites, kTdSpectra> ltd;      // first pool position of each pair's block
  Array2<int, kTdSites, kTdSpectra> ntd;      // length of each pair's block
  Array2<int, kTdSites, kTdSpectra> modtd;    // 1: block must be (re)computed; 0: current
  Array1<int, kTdSites * kTdSpectra> tdsite;  // site of the k-th block in pool order
  Array1<int, kTdSites * kTdSpectra> tdspec;  // spectrum of the k-th block in pool order
  int nexttd = 1;                             // first free pool position
  int ntdmat = 0;                             // number of blocks in the pool list

  TridagRecord() { reset(); }
  // Start-up state: no blocks, every pair marked modified, pool empty.
  void reset();
  // Marks every pair of one site (all spectra) or of one spectrum (all sites) modified.
  void mark_site(int site);
  void mark_spectrum(int spectrum);
};
// The store of the active session (kernel/active.h).
inline TridagRecord& TRIDAG() { return Active<TridagRecord>::get(); }

// The vectors of one calculation (a record of its workspace): the starting vector of the
// calculation in progress and the solution vector of its last CG run.
struct TridagWork {
  Array1<cplx, kScmatDimKivo> stv;
  Array1<cplx, kScmatDimKivo> y;
};

// What the store must know about one site to size a block, supplied by the caller.
struct TdBlockInfo {
  bool psi_series = false;  // the series parameter of the problem is PSI
  int nort = 1;             // the site's number of director orientations (NORT)
  int nstep = 0;            // the site's NSTEP
  int pruned_dim = 0;       // dimension of the pruned basis assigned to the pair, 0 if none
  // Full basis dimension of the site; called only when NSTEP <= 0 and no pruned basis is
  // assigned (the caller computes it once and remembers it for the site).
  std::function<int()> full_dim;
};

// Length of the block a full calculation of the pair needs: NORT times the steps per
// orientation (NSTEP, else the pruned or the full basis dimension, at most kTdCgRows).
long TDLEN(const TdBlockInfo& info);

// Makes sure pair (site, spectrum) holds a current block or reserves a new one at the end of
// the pool. Without NSTEP a block that does not fit takes the room left, as long as that gives
// every orientation at least kTdCgMinRows rows (or its whole basis); the CG then stops there
// with its warning. Returns 0, or 23 when the pool has no room (nothing reserved). A site or
// spectrum out of range, or a current block, changes nothing and returns 0.
[[nodiscard]] int TDCHEK(int site, int spectrum, const TdBlockInfo& info);

// Gives the unused end of the pair's block back to the pool when it is the last block, after a
// calculation has set its length to the rows it used.
void TDTRIM(int site, int spectrum, long reserved);

// Compacts the pool: drops the blocks marked modified and moves the others down.
void TDSQZ();

}  // namespace kernel
