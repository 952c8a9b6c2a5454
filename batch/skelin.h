// skelin: for each identifier, the nonzero components of the starting vector with the labels
// of their basis elements. Reads parameter files of the earlier layout (and, told apart by
// the length of record 1, of the current one) and the calculation's index file when present.
#pragma once

namespace batch {

// Basis capacity of skelin.
inline constexpr int kSkelinDim = 30000;

// Runs the program on the identifiers of set_args (or the console). Returns the exit status.
int skelin_main();

}  // namespace batch
