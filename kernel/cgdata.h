// CGDATA: the work vectors of the Krylov iterations (conjugate gradients of kivo, the Lanczos
// and pruning programs), a record of each calculation workspace. Sized for the largest matrix
// of any program; nothing in it survives a call.
#pragma once
#include "kernel/array1.h"
#include "kernel/scmat.h"
#include "kernel/zkernels.h"

namespace kernel {

struct CgdataRecord {
  Array1<cplx, kScmatDimBatch> p;  // search direction
  Array1<cplx, kScmatDimBatch> r;  // residual
  Array1<cplx, kScmatDimBatch> w;  // (A + s I) p
  Array1<cplx, kScmatDimBatch> z;  // fourth vector (preconditioned solver of the pruning program)
};

}  // namespace kernel
