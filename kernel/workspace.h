// The calculation workspace: everything one spectrum calculation writes (the matrix, the
// Krylov work vectors, the working parameter set, the expansion and spin tables of the matrix
// elements, the generated basis, the starting-vector tables, the quadrature state of the
// director distribution and the convolution work). Every routine that writes such state is
// handed a workspace explicitly, so that calculations on different workspaces can run at once
// on different threads. A workspace is large (tens of megabytes of tables, and the matrix
// storage taken on first use): create it once per program or worker and reuse it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/array1.h"
#include "kernel/basis.h"
#include "kernel/cgdata.h"
#include "kernel/eprprm.h"
#include "kernel/fourier.h"
#include "kernel/kivotxt.h"
#include "kernel/ordrpr.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/tridag.h"

namespace kernel {

struct MatrixWork;    // the matrix builder's per-element tables (kernel/matrll.cpp)
struct StvectTables;  // the starting vector's integral tables (kernel/stvect.cpp)
struct WorkDeleter {
  void operator()(MatrixWork* p) const;
  void operator()(StvectTables* p) const;
};
MatrixWork* make_matrix_work();
// The next matrix build walks the whole structure again (kernel/matrll.cpp).
void forget_matrix_pattern(MatrixWork* m);
StvectTables* make_stvect_tables();

// The starting vector does not depend on the director tilt, only on the basis, which a
// director along the field (psi = 0) reduces: during one MOMD sum the vector stays in the
// workspace and serves the next orientation with the same basis, with its code.
// On several threads each workspace holds the vector it computed last; `order` then tells an
// orientation what the one-thread order does at it, so that the console says the same.
struct VectorReuse {
  bool active = false;  // inside a MOMD sum
  bool have = false;    // TRIDAG.stv holds the vector of this sum
  bool psi0 = false;    // ... for the basis of psi = 0
  int ndim = 0;         // ... of this dimension
  int vcode = 0;        // the code its calculation returned
  int nelv = 0;         // ... and the nonzero components it had
  // 0: decide by the vector held (one thread). 1: the one-thread order computes the vector
  // here: compute it. 2: it reuses one: reuse the vector held if it fits, else compute it
  // without a word (its messages were said where it was first computed).
  int order = 0;
};

class Engine;

struct Workspace {
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  ScmatRecord SCMAT;
  CgdataRecord CGDATA;
  TridagWork TRIDAG;  // starting vector and CG solution of the calculation in progress
  EprPrm EPRPRM;
  SrlsParams SRLSPRM;
  Idxpot1 IDXPOT1;
  Cdxpot1 CDXPOT1;
  Idxpot2 IDXPOT2;
  Igamm IGAMM;
  Iliou ILIOU;
  Igams IGAMS;
  Ilios ILIOS;
  Istor1 ISTOR1;
  Istor2 ISTOR2;
  Rstor RSTOR;
  SrlsScratch SRLSWK;  // expansion accumulator, spin-state index, 3-j memo
  DFuncRec DFUNC;
  Ifdat IFDAT;
  Array1<BasisElement, MXDIM> DATA_BASIS;
  Mts IMTS;
  Flgcom1 FLGCOM1;
  Indexl indexl;
  ConvolutionWork FTCONV;
  VectorReuse reuse;
  // Set while the calculation runs beside others on several threads: the overwrites of the
  // message texts are held here instead of made.
  std::vector<EprerrEdit>* text_edits = nullptr;
  // Overwrites a field of a message text (set_eprerr_field), or holds the overwrite back.
  void eprerr_field(int n, int first, int width, const std::string& value);
  // The engine whose calling-thread workspace this is (null: calculations stay on one thread).
  Engine* engine = nullptr;
  // Tests: called by the conjugate gradients before each step's halt check.
  void (*step_hook)(Workspace& w, int step) = nullptr;
  // Tests: the integrand of the starting vector's table integrals (FZS when null). It must
  // behave like FZS and report a failure through IFDAT.ierr.
  double (*stvect_integrand)(double) = nullptr;

  // Taken by their routines on first use.
  std::unique_ptr<MatrixWork, WorkDeleter> matrix_work;
  std::unique_ptr<StvectTables, WorkDeleter> stvect_tables;

  // Start-up state of every record; the storage taken stays.
  void reset();
  // Takes the storage of the matrix, the builder's and the starting vector's tables now
  // (for the capacities of kernel::PROFILE) instead of on first use; storage already taken
  // stays as it is.
  void prepare();
};

}  // namespace kernel
