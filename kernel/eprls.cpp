#include "kernel/eprls.h"

#include <algorithm>
#include <cmath>

#include "kernel/ccrint.h"
#include "kernel/cfs.h"
#include "kernel/cscg.h"
#include "kernel/eprprm.h"
#include "kernel/fortfmt.h"
#include "kernel/fourier.h"
#include "kernel/kivotxt.h"
#include "kernel/lcheck.h"
#include "kernel/matrll.h"
#include "kernel/ordrpr.h"
#include "kernel/stdio.h"
#include "kernel/stvect.h"
#include "kernel/tensor.h"
#include "kernel/tridag.h"

namespace kernel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kZero = 3e-15;

bool halted() { return STDIO.hltcmd != 0 || STDIO.hltfit != 0; }

// Keeps the last nonzero code; true when it is fatal.
bool note(int& ierr, int code) {
  if (code != 0) ierr = code;
  return code > 15;
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Length of the stored matrix that starts at beta(first): up to its first zero off-diagonal
// element, at most `limit` places. 0 when no such element lies within the limit.
int stored_length(std::span<const cplx> beta, int first, int limit) {
  for (int k = 0; k < limit && first + k <= static_cast<int>(beta.size()); ++k)
    if (std::abs(beta[first + k - 1]) <= kZero) return k + 1;
  return 0;
}

// The starting vector does not depend on the director tilt, only on the basis, which a
// director along the field (psi = 0) reduces: during one MOMD sum the vector stays in the
// store and serves the next orientation with the same basis, with its code.
struct VectorReuse {
  bool active = false;  // inside a MOMD sum
  bool have = false;    // TRIDAG.stv holds the vector of this sum
  bool psi0 = false;    // ... for the basis of psi = 0
  int ndim = 0;         // ... of this dimension
  int vcode = 0;        // the code its calculation returned
};
VectorReuse vector_reuse;

// Arms the reuse for the orientations of one MOMD sum and disarms it on every way out.
struct VectorReuseScope {
  VectorReuseScope() {
    vector_reuse = VectorReuse();
    vector_reuse.active = true;
  }
  ~VectorReuseScope() { vector_reuse = VectorReuse(); }
  VectorReuseScope(const VectorReuseScope&) = delete;
  VectorReuseScope& operator=(const VectorReuseScope&) = delete;
};

// Length of the basis of the current orientation.
int basis_length(View1<const BasisElement> basis) {
  if (basis.size() > 0) return static_cast<int>(basis.size());
  LBASIS();
  return EPRPRM.ndim;
}

}  // namespace

void EPRLS(int code, std::span<cplx> alpha, std::span<cplx> beta, View1<const BasisElement> basis,
           double* spectrum, int nft, int& ntd, int& ierr) {
  EprPrm& p = EPRPRM;
  const bool pruned = basis.size() > 0;
  const bool matrix = (code / 10) % 10 != 0;
  const bool vector = code % 10 != 0;
  const int nfield = p.nfield;
  if (nfield < 1) {
    note(ierr, kZeroPoints);
    return;
  }
  if (nfield > kMaxSpectrumPoints) {
    note(ierr, kSpectrumTooLong);
    return;
  }
  if (!power_of_two(nft) || nft < nfield || nft > kMaxConvolution) {
    nft = 2;
    while (nft < nfield) nft *= 2;
  }
  const int places = std::clamp(ntd, 0, static_cast<int>(std::min(alpha.size(), beta.size())));

  // 1. Matrix.
  if (matrix) {
    int mcode = 0;
    if (pruned) {
      PMATRL(basis, mcode);
    } else {
      LBASIS();
      MATRLL(mcode);
    }
    if (halted()) {
      note(ierr, kHaltMatrix);
      return;
    }
    if (note(ierr, mcode)) return;
  }

  // 2. Starting vector, in the store's vector.
  int ndim = pruned ? static_cast<int>(basis.size()) : p.ndim;
  if (vector) {
    if (!pruned) {
      LBASIS();
      ndim = p.ndim;
    }
    if (ndim > kScmatDimKivo) {
      note(ierr, kDimTooLarge);
      return;
    }
    int vcode = 0;
    const bool psi0 = p.psi == 0.0;
    if (vector_reuse.have && vector_reuse.psi0 == psi0 && vector_reuse.ndim == ndim) {
      vcode = vector_reuse.vcode;
    } else {
      View1<cplx> stv(TRIDAG.stv.data(), ndim);
      if (pruned) {
        PSTVEC(basis, stv, vcode);
      } else {
        STVECT(stv, vcode);
      }
      if (vector_reuse.active) vector_reuse = VectorReuse{true, true, psi0, ndim, vcode};
    }
    if (note(ierr, vcode)) return;
  }

  // 3. Tridiagonal matrix by conjugate gradients on the shifted matrix.
  int n = 0;
  if (matrix || vector) {
    if (ndim < 1 || ndim > kScmatDimKivo) {
      note(ierr, kDimTooLarge);
      return;
    }
    for (int i = 1; i <= ndim; ++i) TRIDAG.y(i) = cplx(0.0, 0.0);
    const int nstep = p.nstep >= 1 ? p.nstep : std::min(ndim, places);
    if (places < 1) {
      note(ierr, kTooManyTridiag);
      return;
    }
    int ndone = 0;
    double error = 0.0;
    CSCG(std::span<const cplx>(TRIDAG.stv.data(), ndim), ndim, nstep, p.cgtol,
         cplx(p.shiftr, p.shifti), std::span<cplx>(TRIDAG.y.data(), ndim), alpha.first(places),
         beta.first(places), ndone, error);
    if (halted()) {
      note(ierr, kHaltCg);
      return;
    }
    if (ndone < 0) {
      ndone = -ndone;
      note(ierr, kCgNoConverge);
      set_eprerr_field(kCgNoConverge, 27, 5, fmt::I(ndone, 5));
    }
    n = ndone;
  } else {
    // Stored matrix: it ends at its first zero off-diagonal element.
    n = stored_length(beta, 1, places);
    if (n == 0) n = places;
  }
  ntd = n;

  // 4. Continued fraction over the sweep; u runs from b0 - first field downwards.
  std::span<double> out(spectrum, static_cast<std::size_t>(nfield));
  CFS(alpha.first(n), beta.first(n), n, p.b0 - p.fieldi, -p.dfld, nfield, p.lb + p.w0, p.ideriv,
      p.phase, out);

  // 5. Gaussian inhomogeneous broadening, orientation dependent through psi.
  const double s = std::sin(p.psi * 0.01745329252);
  const double width = std::fabs(p.gib0 + p.gib2 * s * s);
  if (!GCONVL(spectrum, width, p.dfld, nfield, nft)) {
    note(ierr, kSpectrumTooLong);
    return;
  }
  for (int i = 0; i < nfield; ++i) spectrum[i] /= kPi;
}

void FROZEN_CAGE(EprPrm& p) {
  if (p.jmx != 0 || std::fabs(p.bag) > kZero) return;
  double* const c[5] = {&p.c20, &p.c22, &p.c40, &p.c42, &p.c44};
  double* const a[5] = {&p.a20, &p.a22, &p.a40, &p.a42, &p.a44};
  for (int n = 0; n < 5; ++n) {
    *a[n] += *c[n];
    *c[n] = 0.0;
  }
}

void GAULEG(int n, int k, double& x, double& w) {
  if (n < 1 || k < 1 || k > n) {
    x = w = 0.0;
    return;
  }
  // P_n'(t) by the three-term recurrence for P_n and P_(n-1); P_n(t) into pn.
  auto derivative = [n](double t, double& pn) {
    double p0 = 1.0, p1 = t;
    for (int j = 2; j <= n; ++j) {
      const double p2 = ((2 * j - 1) * t * p1 - (j - 1) * p0) / j;
      p0 = p1;
      p1 = p2;
    }
    pn = p1;
    return n * (t * p1 - (n == 1 ? 1.0 : p0)) / (t * t - 1.0);
  };
  // Root n + 1 - k of P_n (ascending in k) by Newton's method from the Chebyshev estimate.
  double t = std::cos(kPi * (n + 1 - k - 0.25) / (n + 0.5)), pn = 0.0;
  for (int it = 0; it < 100; ++it) {
    const double d = derivative(t, pn);
    const double dt = pn / d;
    t -= dt;
    if (std::fabs(dt) <= 1e-15) break;
  }
  const double d = derivative(t, pn);
  x = 0.5 * (1.0 + t);
  w = 1.0 / ((1.0 - t * t) * d * d);  // half the weight on [-1, 1]
}

void MOMDLS(const double* fprm, const int* iprm, int code, std::span<cplx> alpha,
            std::span<cplx> beta, View1<const BasisElement> basis, double* spectrum, double* work,
            int nft, int& ntd, int& ierr) {
  EprPrm& p = EPRPRM;
  p.load(fprm, iprm);
  ierr = 0;

  // 2. Check, or only what a spectrum from stored matrices needs.
  if (code / 100 != 0) {
    if (note(ierr, LCHECK())) return;
    FROZEN_CAGE(p);
  } else {
    TOCART(p.wxx, p.wyy, p.wzz, p.iwform);
    p.w0 = (p.wxx + p.wyy + p.wzz) / 3.0;
    p.npot = 0;
    for (double c : {p.c20, p.c22, p.c40, p.c42, p.c44})
      if (std::fabs(c) > kZero) ++p.npot;
  }
  const int nfield = p.nfield;
  if (nfield < 1) {
    note(ierr, kZeroPoints);
    return;
  }
  if (nfield > kMaxSpectrumPoints) {
    note(ierr, kSpectrumTooLong);
    return;
  }
  for (int i = 0; i < nfield; ++i) spectrum[i] = 0.0;

  // 4. One orientation.
  if (p.nort < 2 || p.npot < 1) {
    EPRLS(code, alpha, beta, basis, spectrum, nft, ntd, ierr);
    return;
  }

  // 5. MOMD: trapezoid rule, or the Gauss-Legendre rule, over cos(theta) of the director tilt.
  const int nort = p.nort;
  const bool gauss = p.iort != 0;
  const int allotted = std::clamp(ntd, 0, static_cast<int>(std::min(alpha.size(), beta.size())));
  const bool weighted = std::fabs(p.dc20) > kZero;
  double z = 1.0;
  DFUNC.dc20 = p.dc20;
  DFUNC.psi0 = std::fabs(std::fmod(p.psi, 180.0));
  if (weighted) {
    int neval = 0, id = 0;
    CCRINT(0.0, 1.0, 1e-4, 1e-16, z, neval, FU20, id);
  }
  const double psi0 = DFUNC.psi0 * kPi / 180.0;
  const VectorReuseScope reuse;
  int pos = 1;  // store position of the current orientation
  int total = 0;
  for (int k = 1; k <= nort; ++k) {
    double x = static_cast<double>(k - 1) / (nort - 1), node_weight = 0.0;
    if (gauss) GAULEG(nort, k, x, node_weight);
    p.psi = std::acos(std::min(x, 1.0)) * 180.0 / kPi;
    const int left = allotted - pos + 1;
    int count;
    if (code == 0) {
      count = left > 0 ? stored_length(beta, pos, left) : 0;
      if (count == 0) {
        note(ierr, kTridiagStorage);
        return;
      }
    } else {
      count = p.nstep >= 1 ? p.nstep : std::min(allotted / nort, basis_length(basis));
      count = std::min(count, left);
      if (count < 1) {
        note(ierr, kTooManyTridiag);
        return;
      }
    }
    int used = count;
    EPRLS(code, alpha.subspan(pos - 1, count), beta.subspan(pos - 1, count), basis, work, nft, used,
          ierr);
    if (ierr > 15) return;
    pos += used;
    total += used;

    double weight = 1.0;
    if (weighted) {
      if (DFUNC.psi0 <= kZero) {
        weight = FU20(x) / z;
      } else {
        DFUNC.xcos = x * std::cos(psi0);
        DFUNC.xsin = std::sqrt(std::max(0.0, 1.0 - x * x)) * std::sin(psi0);
        double s = 0;
        int neval = 0, id = 0;
        CCRINT(0.0, kPi, 1e-4, 1e-16, s, neval, FU20PHI, id);
        weight = s / (z * kPi);
      }
    }
    if (gauss) {
      weight *= node_weight;
    } else if (k == 1 || k == nort) {
      weight *= 0.5;
    }
    for (int i = 0; i < nfield; ++i) spectrum[i] += weight * work[i];
  }
  const double scale = gauss ? 1.0 : 1.0 / (nort - 1);
  for (int i = 0; i < nfield; ++i) spectrum[i] *= scale;
  if (code != 0) ntd = total;
}

}  // namespace kernel
