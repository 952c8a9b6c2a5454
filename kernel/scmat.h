// SCMAT: the sparse complex-symmetric Liouville matrix of one calculation (a record of its
// workspace). Only the upper
// triangle is stored, row by row: the diagonal in zdiag, and the off-diagonal parts in one
// value array zmat whose front holds the imaginary parts (positions 1, 2, ...) and whose back
// holds the real parts (positions mxel, mxel-1, ...), so that one array serves both whatever
// their proportion. izmat gives the column of the value at the same position.
//
// Row i: imaginary parts at zmat(jzmat(i)) .. zmat(jzmat(i+1)-1), each the value i*g;
// real parts numbered k = kzmat(i) .. kzmat(i+1)-1 at zmat(mxel+1-k).
//
// Storage is taken once, on first use, with the capacities of the running program
// (kernel::PROFILE: 25200 rows / 10100000 values for kivo, 100000 / 39660000 for the batch
// programs) and then reused by every build on the workspace. Pages never written cost no memory.
//
// Beside the parts the record holds the sparse product's own copy of them (ProductCopy, made
// and read by SCMVM in kernel/zkernels.cpp), storage for it taken with the rest. Every
// non-const accessor marks the copy out of date, and the next product makes it again: a write
// through a pointer from a non-const *_data() must therefore come before the next product. A
// record serves one thread at a time, as its workspace does.
#pragma once
#include <cstdint>
#include <memory>

#include "kernel/array1.h"

namespace kernel {

constexpr long kScmatDimKivo = 25200;
constexpr long kScmatElKivo = 10100000;
constexpr long kScmatDimBatch = 100000;
constexpr long kScmatElBatch = 39660000;

class ScmatRecord {
 public:
  // The stored parts rearranged for the product: rows 2t-1 and 2t side by side, each item a
  // column c with the part of row 2t-1 at c and the part of row 2t at c+1 (either may be 0).
  struct ProductCopy {
    long built_for = -1;            // dimension it was made for; -1: out of date
    bool plain = false;             // the rows pair poorly: the product reads the parts themselves
    long capacity = 0;              // items val and off can hold
    std::unique_ptr<double[]> val;  // (part of row 2t-1, part of row 2t) per item
    std::unique_ptr<std::int32_t[]> off;    // byte offset of the item in the work regions
    std::unique_ptr<std::int32_t[]> count;  // imaginary and real items of each row pair
    std::unique_ptr<double[]> work;         // x twice and the two sums of y (region bytes each)
    long region = 0;                        // bytes of one work region
  };

  // Takes storage for the capacities of kernel::PROFILE (basis_capacity, matrix_capacity).
  // Does nothing when storage of those capacities is already held. Matrix builders call it
  // before they write; it allocates at most once per workspace.
  void reserve();
  // Same with explicit capacities (tests use small ones). Existing contents are lost when the
  // capacities change.
  void reserve(long mxdim, long mxel);
  bool ready() const { return zmat_ != nullptr; }
  // The product's copy (only SCMVM reads or writes it, on the thread that uses the record).
  ProductCopy& product_copy() const { return copy_; }

  long mxdim() const { return mxdim_; }  // largest matrix dimension
  long mxel() const { return mxel_; }    // positions of zmat and izmat

  // Dimension of the matrix last built (set by the builder).
  int ndim = 0;

  // 1-based element access, bounds-checked in debug builds.
  double& zmat(long k) {
    KIVO_BOUNDS(k, 1, mxel_);
    touch();
    return zmat_[k - 1];
  }
  std::int32_t& izmat(long k) {
    KIVO_BOUNDS(k, 1, mxel_);
    touch();
    return izmat_[k - 1];
  }
  // zdiag(1, i) real part, zdiag(2, i) imaginary part of the diagonal element of row i.
  double& zdiag(int c, long i) {
    KIVO_BOUNDS(c, 1, 2);
    KIVO_BOUNDS(i, 1, mxdim_);
    touch();
    return zdiag_[2 * (i - 1) + (c - 1)];
  }
  std::int32_t& jzmat(long i) {
    KIVO_BOUNDS(i, 1, mxdim_ + 1);
    touch();
    return jzmat_[i - 1];
  }
  std::int32_t& kzmat(long i) {
    KIVO_BOUNDS(i, 1, mxdim_ + 1);
    touch();
    return kzmat_[i - 1];
  }
  double zmat(long k) const {
    KIVO_BOUNDS(k, 1, mxel_);
    return zmat_[k - 1];
  }
  std::int32_t izmat(long k) const {
    KIVO_BOUNDS(k, 1, mxel_);
    return izmat_[k - 1];
  }
  double zdiag(int c, long i) const {
    KIVO_BOUNDS(c, 1, 2);
    KIVO_BOUNDS(i, 1, mxdim_);
    return zdiag_[2 * (i - 1) + (c - 1)];
  }
  std::int32_t jzmat(long i) const {
    KIVO_BOUNDS(i, 1, mxdim_ + 1);
    return jzmat_[i - 1];
  }
  std::int32_t kzmat(long i) const {
    KIVO_BOUNDS(i, 1, mxdim_ + 1);
    return kzmat_[i - 1];
  }

  // Raw 0-based storage for the inner loops (zmat_data()[k-1] is zmat(k)); zdiag_data() holds
  // (real, imaginary) pairs, row after row.
  const double* zmat_data() const { return zmat_.get(); }
  const std::int32_t* izmat_data() const { return izmat_.get(); }
  const double* zdiag_data() const { return zdiag_.get(); }
  const std::int32_t* jzmat_data() const { return jzmat_.get(); }
  const std::int32_t* kzmat_data() const { return kzmat_.get(); }
  double* zmat_data() { return touch(), zmat_.get(); }
  std::int32_t* izmat_data() { return touch(), izmat_.get(); }
  double* zdiag_data() { return touch(), zdiag_.get(); }
  std::int32_t* jzmat_data() { return touch(), jzmat_.get(); }
  std::int32_t* kzmat_data() { return touch(), kzmat_.get(); }

 private:
  void touch() { copy_.built_for = -1; }

  long mxdim_ = 0;
  long mxel_ = 0;
  std::unique_ptr<double[]> zmat_;
  std::unique_ptr<std::int32_t[]> izmat_;
  std::unique_ptr<double[]> zdiag_;
  std::unique_ptr<std::int32_t[]> jzmat_;
  std::unique_ptr<std::int32_t[]> kzmat_;
  mutable ProductCopy copy_;
};

}  // namespace kernel
