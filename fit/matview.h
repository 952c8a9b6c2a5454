// A 1-based column-major view of a matrix with an explicit leading dimension, for the QR and
// least-squares routines that work on the Jacobian and the shift/scale matrices in place.
#pragma once
#include "kernel/array1.h"

namespace fit {

class MatView {
 public:
  MatView(double* p, long ld, long ncol) : p_(p), ld_(ld), ncol_(ncol) {}
  double& operator()(long i, long j) const {
    KIVO_BOUNDS(i, 1, ld_);
    KIVO_BOUNDS(j, 1, ncol_);
    return p_[(i - 1) + ld_ * (j - 1)];
  }
  // Pointer to element (i, j), for routines that take a column from row i on.
  double* at(long i, long j) const { return &(*this)(i, j); }
  long ld() const { return ld_; }

 private:
  double* p_;
  long ld_;
  long ncol_;
};

}  // namespace fit
