// The binary parameter file (.par) of the batch programs: record 1 is the identifier
// "TELVA1.0", the 100 reals of eprdat0 and cmax; record 2 the 21 integers of eprdat1.
#pragma once
#include <string>

#include "kernel/recfile.h"

namespace batch {

enum class ParLayout {
  Current,   // 816-byte record 1
  Earlier,   // 812-byte record 1: item 9 (dm) is a 4-byte real, skipped on reading
  ByLength,  // the earlier layout when record 1 is shorter than 816 bytes, else the current
};

inline constexpr int kWrongIdentifier = -100;
inline constexpr int kNotFinite = -101;  // a real is NaN or infinite

// Negative read status of a record operation (-1 end of file, -2 bad framing, -3 record too
// long, -4 record shorter than its items, -5 input error); 0 for success.
int read_status(kernel::RecStatus s);

// Reads the file named by the first lth characters of prname into eprdat0, eprdat1 and cmax.
// ierr: 0; -100 when the identifier is not "TELVA1.0"; the errno of a failed open; or the
// read status read_status() of the first failing read, in record 1 (a short record 1 is an
// error too) or in record 2; -101 when a real of record 1 is NaN or infinite (no calculation
// can use it, and the kernel would stop on it without a word). The records change only when the
// whole file was read; in the earlier layout dm never changes. read_as (when given) receives the
// layout the file was read in, Current or Earlier.
void rddat(const std::string& prname, int lth, int& ierr, ParLayout layout = ParLayout::Current,
           ParLayout* read_as = nullptr);

// Writes eprdat0, eprdat1 and cmax to the file (created or replaced). Returns 0, or the system
// error number of the failed open, write or close; the file appears only when complete, so a
// failure leaves a file of that name as it was.
int wrdat(const std::string& prname, int namlth);

}  // namespace batch
