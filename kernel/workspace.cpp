/*
 * Manages the life of a calculation's state: storage is taken early by prepare() or on first use,
 * and reset() clears the records between calculations while keeping the large allocations.
 */
#include "kernel/workspace.h"

#include <memory>

namespace kernel {

namespace {
// Back to the start-up state in place (some records are too large for a temporary).
template <class T>
void renew(T& x) {
  std::destroy_at(&x);
  // Value-initialises, so a plain aggregate's members without initialisers return to zero too.
  std::construct_at(&x);
}
}  // namespace

Workspace::Workspace() = default;

void Workspace::eprerr_field(int n, int first, int width, const std::string& value) {
  if (text_edits) {
    text_edits->push_back({n, first, width, value});
  } else {
    set_eprerr_field(n, first, width, value);
  }
}

void Workspace::prepare() {
  // On a store already reserved with other capacities, reserve() would reallocate the arrays and
  // zero ndim.
  if (!SCMAT.ready()) SCMAT.reserve();
  CGDATA.reserve();
  if (!matrix_work) matrix_work.reset(make_matrix_work());
  if (!stvect_tables) stvect_tables.reset(make_stvect_tables());
}
Workspace::~Workspace() = default;

void Workspace::reset() {
  // Not renewed like the records below, which would free the matrix arrays.
  SCMAT.ndim = 0;
  forget_matrix_pattern(matrix_work.get());
  renew(CGDATA);
  renew(TRIDAG);
  renew(EPRPRM);
  renew(SRLSPRM);
  renew(IDXPOT1);
  renew(CDXPOT1);
  renew(IDXPOT2);
  renew(IGAMM);
  renew(ILIOU);
  renew(IGAMS);
  renew(ILIOS);
  renew(ISTOR1);
  renew(ISTOR2);
  renew(RSTOR);
  renew(SRLSWK);
  renew(DFUNC);
  renew(IFDAT);
  renew(DATA_BASIS);
  renew(IMTS);
  renew(FLGCOM1);
  renew(indexl);
  renew(FTCONV);
  renew(reuse);
  // These pointers are borrowed, so nothing is freed; engine keeps its value across a reset.
  text_edits = nullptr;
  stvect_integrand = nullptr;
  step_hook = nullptr;
}

}  // namespace kernel
