// morda: for each identifier, the field-swept spectrum of a type-2 calculation by one
// conjugate-gradient solve per field position, the largest relative weight of every basis
// element over the sweep, and the basis pruned at btol: .spc, .mts, .bss, the pruned .ind and
// an updated .par. The run flag 'r' (+r) adds the per-field solver table and the sweep summary
// to the log.
#pragma once
#include "kernel/zkernels.h"

namespace batch {

using kernel::cplx;

// Runs the program on the identifiers of set_args (or the console). Returns the exit status
// (1 when a calculation failed and the run stopped).
int morda_main();

// Conjugate gradients for (A + shift I) x = b, complex symmetric, unpreconditioned, x zero on
// entry; at most mxcgs steps. ndone := +n when the residual norm fell to cgtol, -n otherwise;
// error := sqrt|r^T r| at the last test. A breakdown (rho or p^T w exactly 0) ends the
// iteration with the iterate reached.
void cspccg(const cplx* b, int ndim, int mxcgs, double cgtol, cplx shift, cplx* x, int& ndone,
            double& error);

// Label ranges of the elements whose weight reaches bcut (labels of the workspace's indexl, weights
// basis_weight(1..nbasis)); nmts := the size of the basis those bounds generate.
struct MtsRanges {
  int maxle, minle, maxlo, minlo, maxm, minm, maxk, mink, maxj, minj, maxn, minn, maxi, mini, maxpi,
      minpi;
  int nbas = 0;
  long nmts = 0;
};
void mtss(const double* weight, int nbasis, double bcut, MtsRanges& r);

}  // namespace batch
