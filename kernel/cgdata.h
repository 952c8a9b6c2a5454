// CGDATA: the work vectors of the Krylov iterations (conjugate gradients of kivo, the Lanczos
// and pruning programs), a record of each calculation workspace. Taken once per workspace for
// the program's largest basis (kernel::PROFILE); nothing in them survives a call, and they
// are not initialised (every iteration writes a vector before it reads it; untouched pages
// cost no memory).
#pragma once
#include <memory>

#include "kernel/zkernels.h"

namespace kernel {

class WorkVector {
 public:
  // Holds at least n values afterwards; grows only (contents lost when it does).
  void reserve(long n) {
    if (n <= n_) return;
    v_.reset(new double[2 * n]);
    n_ = n;
  }
  long size() const { return n_; }
  cplx* data() { return reinterpret_cast<cplx*>(v_.get()); }
  const cplx* data() const { return reinterpret_cast<const cplx*>(v_.get()); }

 private:
  std::unique_ptr<double[]> v_;  // (re, im) pairs
  long n_ = 0;
};

struct CgdataRecord {
  WorkVector p;  // search direction
  WorkVector r;  // residual
  WorkVector w;  // (A + s I) p
  WorkVector z;  // fourth vector (preconditioned solver of the pruning program)
  // Takes n values in each vector (PROFILE.basis_capacity by default), once.
  void reserve(long n);
  void reserve();
};

}  // namespace kernel
