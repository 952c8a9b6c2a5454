#include "kernel/cscg.h"

#include <algorithm>
#include <cmath>

#include "kernel/cgdata.h"
#include "kernel/constants.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"
#include "kernel/workspace.h"

namespace kernel {

void CgdataRecord::reserve(long n) {
  p.reserve(n);
  r.reserve(n);
  w.reserve(n);
  z.reserve(n);
}
void CgdataRecord::reserve() { reserve(PROFILE.basis_capacity); }

namespace {

// Hermitian norm of r, used only to tell an exhausted Krylov space from a breakdown when
// r^T r comes out exactly zero.
double hermitian_norm(const cplx* r, int ndim) {
  double s = 0;
  for (int i = 0; i < ndim; ++i) s += std::norm(r[i]);
  return std::sqrt(s);
}

}  // namespace

void CSCG(Workspace& ws, std::span<const cplx> b, int ndim, int nstep, double cgtol, cplx shift,
          std::span<cplx> x, std::span<cplx> alpha, std::span<cplx> beta, int& ndone,
          double& error) {
  const long room = static_cast<long>(std::min(alpha.size(), beta.size()));
  CgdataRecord& cg = ws.CGDATA;
  cg.reserve();
  if (ndim < 1 || ndim > cg.p.size() || static_cast<long>(b.size()) < ndim ||
      static_cast<long>(x.size()) < ndim || room < 1) {
    // Nothing to iterate on: no rows are stored and none is reported.
    ndone = 0;
    error = 0;
    return;
  }
  // Every matrix has at least one row; the slot given by the caller bounds the rest.
  const long maxstep = std::clamp<long>(nstep, 1, room);

  cplx* p = cg.p.data();
  cplx* r = cg.r.data();
  cplx* w = cg.w.data();
  cplx* xv = x.data();
  for (int i = 0; i < ndim; ++i) {
    p[i] = b[i];
    r[i] = b[i];
    xv[i] = 0;
  }

  cplx rho = ZDOTU(r, r, ndim);
  int n = 0;               // rows of T
  bool converged = false;  // sign of ndone
  for (long i = 1;; ++i) {
    cplx bet = 0;
    if (i > 1) {
      const cplx rho_old = rho;
      rho = ZDOTU(r, r, ndim);
      bet = rho / rho_old;  // rho_old != 0: the loop stops when rho is exactly 0
    }
    const double err = std::sqrt(std::abs(rho));
    error = err;
    const bool exhausted = rho == cplx(0, 0);
    bool last = false;
    if (err < cgtol || exhausted) {
      if (i == 1 && !exhausted) {
        // Starting vector below the tolerance: still take this one step, so that the single
        // row holds v^T A v / v^T v, which does not depend on the vector's size.
        last = true;
      } else if (i == 1) {
        // v^T v = 0 (a zero starting vector): no Krylov space; one zero row.
        alpha[0] = 0;
        beta[0] = 0;
        ndone = hermitian_norm(r, ndim) <= cgtol ? 1 : -1;
        return;
      } else {
        // The residual of step i-1 vanished: T of the i-1 steps done is complete.
        n = static_cast<int>(i - 1);
        converged = exhausted ? hermitian_norm(r, ndim) <= cgtol : true;
        break;
      }
    }
    beta[i - 1] = bet;
    if (i > 1) ZAYPX(r, p, bet, ndim);

    if (ws.step_hook) ws.step_hook(ws, static_cast<int>(i));
    if (halt_requested()) return;

    SCMVM(ws.SCMAT, p, w, ndim);
    ZAXPY(p, w, shift, ndim);
    const cplx pw = ZDOTU(p, w, ndim);
    if (pw == cplx(0, 0)) {
      // Breakdown of the complex-symmetric iteration: 1/alpha_i = p^T w / rho is exactly 0
      // and still a valid coefficient, so T of i rows is kept, but the iteration cannot go
      // on. Not converged.
      alpha[i - 1] = 0;
      n = static_cast<int>(i);
      converged = last;
      break;
    }
    const cplx a = rho / pw;
    alpha[i - 1] = cplx(1, 0) / a;
    ZAXPY(p, xv, a, ndim);
    ZAXPY(w, r, -a, ndim);
    if (last) {
      n = 1;
      converged = true;
      break;
    }
    if (i >= maxstep) {
      n = static_cast<int>(i);
      converged = err <= cgtol;
      break;
    }
  }
  CGLTRI(n, alpha, beta, shift.real(), shift.imag());
  // An off-diagonal element that vanishes decouples the rows below it from the continued
  // fraction, and the store recovers the length of a matrix by its first such element: end
  // T there so that both agree.
  for (int k = 1; k < n; ++k) {
    if (std::abs(beta[k - 1]) <= kZero) {
      beta[k - 1] = 0;
      n = k;
      break;
    }
  }
  ndone = converged ? n : -n;
}

void CGLTRI(int n, std::span<cplx> alpha, std::span<cplx> beta, double shiftr, double shifti) {
  n = static_cast<int>(std::min<long>(n, std::min(alpha.size(), beta.size())));
  if (n < 1) return;
  // alpha(k+1) needs gamma_k after alpha(k) has been overwritten: carry it in gk, so no copy
  // of the gammas (and no limit on n) is needed.
  cplx gk = alpha[0];
  for (int k = 1; k <= n - 1; ++k) {
    const cplx bp = beta[k];  // CG coefficient beta_{k+1}
    const double m = std::sqrt(std::abs(bp));
    cplx sigma = 0;
    if (m > kZero) {
      // Principal square root of beta_{k+1}.
      const double phi = std::atan2(bp.imag(), bp.real());
      double sr = m * std::cos(0.5 * phi);
      double si = m * std::sin(0.5 * phi);
      if (std::fabs(sr) < kZero) sr = 0;
      if (std::fabs(si) < kZero) si = 0;
      sigma = cplx(sr, si);
    }
    cplx bk = sigma * gk;
    if (bk.real() < 0) bk = -bk;
    beta[k - 1] = bk;
    const cplx gnext = alpha[k];
    alpha[k] = gk * bp + gnext;
    gk = gnext;
  }
  const cplx s(shiftr, shifti);
  for (int k = 0; k < n; ++k) alpha[k] -= s;
  beta[n - 1] = 0;
}

}  // namespace kernel
