// The starting vector of the continued-fraction spectrum: the allowed spin transition
// (pI = 0, M + N = 0, even L and K) weighted by the projections of exp(-U/2) on the
// orientational functions of each basis element, normalised to unit length. exp(-U/2) is
// factorised into the director (b10, b20), probe-cage (c..) and cage (a..) factors, each
// integrated over z = cos(beta) with the quadrature of FZS; the three factors are coupled by
// 3-j symbols. Potential coefficients come from EPRPRM (the batch programs place theirs there).
#pragma once
#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/zkernels.h"

namespace kernel {

struct Workspace;

// STVECT: the starting vector on DATA_BASIS (EPRPRM.ndim elements; records of w) into
// v(1..ndim); the tables use EPRPRM.lemx, jmx and bag. Sets EPRPRM.nelv. ierr := 15 when a Bessel
// series inside FZS failed (the vector is still completed), 28 (fatal) when the components
// overflow, so that the vector is 0; ierr is left alone otherwise.
void STVECT(Workspace& w, View1<cplx> v, int& ierr);
// PSTVEC: the same on a pruned basis (basis.size() elements, EPRPRM.ndim is not read).
void PSTVEC(Workspace& w, View1<const BasisElement> basis, View1<cplx> v, int& ierr);

// stvect of the batch programs: the starting vector on w.indexl(1..ndim) into v, with the
// basis truncation lemx, jmx of the parameter record and the cage tilt bag; the components
// ndim+1..v.size() are cleared. Returns the number of nonzero components (nelv).
int stvect(Workspace& w, View1<cplx> v, int ndim, int lemx, int jmx, double bag);

// The 3-j symbol for integer momenta of any size the tables need: W3J where it accepts the
// arguments, else Racah's formula with an exact integer sum (so that no sum of three ranks up
// to 20, 40, 20 can stop the program).
double w3j_wide(int j1, int j2, int j3, int m1, int m2, int m3);

}  // namespace kernel
