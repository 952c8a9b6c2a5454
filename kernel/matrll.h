// Assembly of the stochastic Liouville matrix of the current kivo site (EPRPRM after LCHECK)
// into SCMAT: the complex-symmetric upper triangle, element M(i,j) = Gamma(i,j) - i Lambda(i,j)
// with the diffusion operator and its potential term as real part and minus the Liouvillian
// as imaginary part, both in gauss. MATRLL works on the generated basis DATA_BASIS, PMATRL on
// a pruned basis passed by the caller; both walk the same pair loop.
#pragma once
#include "kernel/array1.h"
#include "kernel/basis.h"

namespace kernel {

struct Workspace;

// Builds w.SCMAT for the first EPRPRM.ndim elements of DATA_BASIS (records of w). ierr: 0 success;
// 20 ("Matrix dimension too large") when ndim exceeds the capacity (nothing built); 19 ("Too
// many matrix elements") when more off-diagonal parts would be stored than zmat holds, or
// when a table of the matrix elements overflows (a message names it); the build stops there.
// On success SCMAT.ndim = ndim and EPRPRM.neltot, nelre, nelim hold the counts.
void MATRLL(Workspace& w, int& ierr);
// The same on the elements basis(1..n), n = basis.size().
void PMATRL(Workspace& w, View1<const BasisElement> basis, int& ierr);

// Both keep the structure of their last complete build in the workspace: which pairs of
// elements can have a part, with everything that decides it (the basis, the terms of the
// potential expansion, the zero entries of the spin tables, the rhombic rate, ...). A build
// with the same structure (a fit step that moves the rates or the potential's coefficients)
// computes only the values of those pairs; the matrix stored is the same bit for bit.
// forget_matrix_pattern (kernel/workspace.h) drops the kept structure. True when the last build
// of w went through the kept structure.
bool matrix_pattern_reused(const Workspace& w);

}  // namespace kernel
