// The batch programs' side of the shared kernel: parameter records into the kernel's working
// records, the basis of a calculation, the matrix (matrsr) and the starting vector.
#pragma once
#include <string>

#include "kernel/workspace.h"
#include "kernel/zkernels.h"

namespace batch {

using kernel::cplx;

// The workspace of the running batch program: each program calculates on this one, created
// on first use. Tests reset it before they use it.
kernel::Workspace& workspace();

// Largest basis and stored matrix of telva and morda.
inline constexpr int kMxdim = 100000;
inline constexpr long kMxel = 39660000;

// Copies eprdat0, eprdat1 and hfdflg into the working records of workspace() (EPRPRM, the
// matrix-element record, FLGCOM1) that the basis, matrix-element and starting-vector routines
// read. Called before each of them.
void load_kernel();
// The notice of what a parameter file asks for and the batch calculation does not do (spin
// exchange, OSS; kivo calculates it), or "" when there is none.
std::string uncalculated_notice();

// Reads the calculation's index file when it exists (and fits within `capacity` elements),
// else generates the basis; sets eprdat1.ndim (the full count, which may exceed capacity).
void build_basis(long capacity);

// Builds the SRLS matrix of the basis in kernel::indexl into SCMAT (upper triangle).
// Returns 0; 1 when more than 39660000 off-diagonal parts would be stored; 2 when ndim
// exceeds 100000; 3 when the potential expansions exceed their tables. Sets neltot, nelre,
// nelim of eprdat1 (and cmax) on success. The imaginary parts are the Liouvillian elements
// themselves: the batch matrix is the complex conjugate of kivo's (Gamma - i Lambda), which
// the field-swept solver compensates by its shift (shifti - u).
[[nodiscard]] int matrsr();

// Tests: lowers the element limit of matrsr (0 restores 39660000).
void set_matrsr_limit(long limit);

// The starting vector of the basis in kernel::indexl into x(1..ndim); x(ndim+1..capacity) is
// cleared. Sets eprdat1.nelv.
void stvect(cplx* x, long capacity);

}  // namespace batch
