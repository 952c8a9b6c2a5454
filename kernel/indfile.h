// The pruned-basis index file (".ind"): two record-framed little-endian records,
//   record 1 (36 bytes): ndim, lemx, lomx, mmx, kmx, jmx, nmx, imx, ipnmx;
//   record 2 (44 ndim bytes): the eleven labels L, M, K, J, N, I, pI, jM, qI, pS, qS of every
//   element in basis order.
// Written by the pruning program, read into kivo's basis buffer and into the batch basis.
#pragma once
#include <cstdint>
#include <string>

#include "kernel/array1.h"
#include "kernel/basis.h"

namespace kernel {

// The eight truncation values of record 1, in file order (mmx before kmx).
struct IndTrunc {
  int32_t lemx = 0, lomx = 0, mmx = 0, kmx = 0, jmx = 0, nmx = 0, imx = 0, ipnmx = 0;
  friend bool operator==(const IndTrunc&, const IndTrunc&) = default;
};

enum class IndStatus {
  Ok = 0,
  OpenFailed,  // the file cannot be opened
  ReadError,   // empty, short or malformed file, wrong record lengths, implausible labels
  TooLarge,    // ndim beyond the caller's capacity (nothing stored)
};

// Reads an index file. On Ok, ndim, trunc and out(1..ndim) are set; on any failure ndim and
// trunc are left unchanged and nothing is stored when the file is refused before record 2.
// Elements must be consistent with record 1 (L, M, K, J, I within its maxima, 0 <= M, K <= L,
// 0 <= I <= J, |N| <= J, jM = +-1, pS in -1..1, |qS| <= 1 - |pS|); a file that breaks this is
// refused as unreadable, so no later routine indexes its tables with a stray label.
[[nodiscard]] IndStatus read_ind_file(const std::string& path, View1<BasisElement> out,
                                      int32_t& ndim, IndTrunc& trunc);
// The same into the batch basis; at most `capacity` (<= 100000) elements are accepted.
[[nodiscard]] IndStatus read_ind_file(const std::string& path, Indexl& out, long capacity,
                                      int32_t& ndim, IndTrunc& trunc);

// Writes an index file of elems(1..ndim). Returns false when the file cannot be written; err,
// when given, then receives the system error number (EINVAL for a count beyond the arrays).
// The file appears only when complete: a failure leaves a file of that name as it was.
[[nodiscard]] bool write_ind_file(const std::string& path, View1<const BasisElement> elems,
                                  const IndTrunc& trunc, int* err = nullptr);
[[nodiscard]] bool write_ind_file(const std::string& path, const Indexl& elems, int32_t ndim,
                                  const IndTrunc& trunc, int* err = nullptr);

}  // namespace kernel
