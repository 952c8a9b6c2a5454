#include "kernel/eprls.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ccrint.h"
#include "kernel/cfs.h"
#include "kernel/cscg.h"
#include "kernel/engine.h"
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
#include "kernel/workspace.h"
#include "kernel/constants.h"

namespace kernel {

namespace {


bool halted() { return halt_requested(); }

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

// Arms the starting-vector reuse (VectorReuse) of the workspace for the orientations of one
// MOMD sum and disarms it on every way out.
struct VectorReuseScope {
  explicit VectorReuseScope(Workspace& w) : w_(w) {
    w_.reuse = VectorReuse();
    w_.reuse.active = true;
  }
  ~VectorReuseScope() { w_.reuse = VectorReuse(); }
  VectorReuseScope(const VectorReuseScope&) = delete;
  VectorReuseScope& operator=(const VectorReuseScope&) = delete;

 private:
  Workspace& w_;
};

// Length of the basis of the current orientation.
int basis_length(Workspace& w, View1<const BasisElement> basis) {
  if (basis.size() > 0) return static_cast<int>(basis.size());
  LBASIS(w);
  return w.EPRPRM.ndim;
}

}  // namespace

void EPRLS(Workspace& w, int code, std::span<cplx> alpha, std::span<cplx> beta,
           View1<const BasisElement> basis, double* spectrum, int nft, int& ntd, int& ierr) {
  EprPrm& p = w.EPRPRM;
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
      PMATRL(w, basis, mcode);
    } else {
      LBASIS(w);
      MATRLL(w, mcode);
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
      LBASIS(w);
      ndim = p.ndim;
    }
    if (ndim > kScmatDimKivo) {
      note(ierr, kDimTooLarge);
      return;
    }
    int vcode = 0;
    const bool psi0 = p.psi == 0.0;
    VectorReuse& reuse = w.reuse;
    if (reuse.order != 1 && reuse.have && reuse.psi0 == psi0 && reuse.ndim == ndim) {
      vcode = reuse.vcode;
      p.nelv = reuse.nelv;
    } else {
      // Said once, where the one-thread order computes the vector.
      MessageLog unsaid;
      std::optional<MessageCapture> quiet;
      if (reuse.order == 2) quiet.emplace(&unsaid);
      View1<cplx> stv(w.TRIDAG.stv.data(), ndim);
      if (pruned) {
        PSTVEC(w, basis, stv, vcode);
      } else {
        STVECT(w, stv, vcode);
      }
      if (reuse.active) {
        reuse.have = true;
        reuse.psi0 = psi0;
        reuse.ndim = ndim;
        reuse.vcode = vcode;
        reuse.nelv = p.nelv;
      }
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
    for (int i = 1; i <= ndim; ++i) w.TRIDAG.y(i) = cplx(0.0, 0.0);
    const int nstep = p.nstep >= 1 ? p.nstep : std::min(ndim, places);
    if (places < 1) {
      note(ierr, kTooManyTridiag);
      return;
    }
    int ndone = 0;
    double error = 0.0;
    CSCG(w, std::span<const cplx>(w.TRIDAG.stv.data(), ndim), ndim, nstep, p.cgtol,
         cplx(p.shiftr, p.shifti), std::span<cplx>(w.TRIDAG.y.data(), ndim), alpha.first(places),
         beta.first(places), ndone, error);
    if (halted()) {
      note(ierr, kHaltCg);
      return;
    }
    if (ndone < 0) {
      ndone = -ndone;
      note(ierr, kCgNoConverge);
      w.eprerr_field(kCgNoConverge, 27, 5, fmt::I(ndone, 5));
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
  if (!GCONVL(w.FTCONV, spectrum, width, p.dfld, nfield, nft)) {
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

namespace {

// The orientation nodes and weights of a MOMD sum: node k (1..nort) has cos(theta) = x,
// director tilt psi (degrees) and the weight of its spectrum in the sum.
class MomdRule {
 public:
  MomdRule(Workspace& w, const EprPrm& p)
      : w_(w), nort_(p.nort), gauss_(p.iort != 0), weighted_(std::fabs(p.dc20) > kZero) {
    DFuncRec& d = w.DFUNC;
    d.dc20 = p.dc20;
    d.psi0 = std::fabs(std::fmod(p.psi, 180.0));
    if (weighted_) {
      int neval = 0, id = 0;
      CCRINT(
          0.0, 1.0, 1e-4, 1e-16, z_, neval, [&d](double x) { return FU20(d, x); }, id);
    }
    psi0_ = d.psi0 * kPi / 180.0;
  }
  bool gauss() const { return gauss_; }
  // cos(theta) and the rule's own weight of node k.
  void node(int k, double& x, double& node_weight) const {
    x = static_cast<double>(k - 1) / (nort_ - 1);
    node_weight = 0.0;
    if (gauss_) GAULEG(nort_, k, x, node_weight);
  }
  static double tilt(double x) { return std::acos(std::min(x, 1.0)) * 180.0 / kPi; }
  // The weight of node k in the sum (on the calling thread: its quadrature may speak).
  double weight(int k, double x, double node_weight) const {
    double weight = 1.0;
    if (weighted_) {
      DFuncRec& d = w_.DFUNC;
      if (d.psi0 <= kZero) {
        weight = FU20(d, x) / z_;
      } else {
        d.xcos = x * std::cos(psi0_);
        d.xsin = std::sqrt(std::max(0.0, 1.0 - x * x)) * std::sin(psi0_);
        double s = 0;
        int neval = 0, id = 0;
        CCRINT(
            0.0, kPi, 1e-4, 1e-16, s, neval, [&d](double phi) { return FU20PHI(d, phi); }, id);
        weight = s / (z_ * kPi);
      }
    }
    if (gauss_) {
      weight *= node_weight;
    } else if (k == 1 || k == nort_) {
      weight *= 0.5;
    }
    return weight;
  }
  double scale() const { return gauss_ ? 1.0 : 1.0 / (nort_ - 1); }

 private:
  Workspace& w_;
  int nort_;
  bool gauss_, weighted_;
  double z_ = 1.0, psi0_ = 0.0;
};

// The steps per orientation a full calculation allots when the store is not short.
int steps_of(Workspace& w, const EprPrm& p, View1<const BasisElement> basis, int allotted) {
  return p.nstep >= 1 ? p.nstep : std::min(allotted / p.nort, basis_length(w, basis));
}

}  // namespace

void MOMDLS(Workspace& w, const double* fprm, const int* iprm, int code, std::span<cplx> alpha,
            std::span<cplx> beta, View1<const BasisElement> basis, double* spectrum, double* work,
            int nft, int& ntd, int& ierr) {
  EprPrm& p = w.EPRPRM;
  p.load(fprm, iprm);
  ierr = 0;

  // 2. Check, or only what a spectrum from stored matrices needs.
  if (code / 100 != 0) {
    if (note(ierr, LCHECK(w))) return;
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
    EPRLS(w, code, alpha, beta, basis, spectrum, nft, ntd, ierr);
    return;
  }

  // 5. MOMD: trapezoid rule, or the Gauss-Legendre rule, over cos(theta) of the director tilt.
  const int nort = p.nort;
  const int allotted = std::clamp(ntd, 0, static_cast<int>(std::min(alpha.size(), beta.size())));
  const MomdRule rule(w, p);
  int pos = 1;  // store position of the current orientation
  int total = 0;
  auto add = [&](int k, double x, double node_weight) {
    const double weight = rule.weight(k, x, node_weight);
    for (int i = 0; i < nfield; ++i) spectrum[i] += weight * work[i];
  };

  // A full calculation (new matrices and vectors) on several threads: each orientation runs on
  // the workspace of the thread that takes it, into places of its own; the calling thread
  // then takes the results in orientation order as the loop below would have made them. An
  // orientation the store cannot give its full room (the store is short) is recomputed there
  // with the room it gets.
  Engine* engine = w.engine;
  if (code % 100 == 11 && engine && &engine->main() == &w && engine->threads() > 1 &&
      !engine->pool().running()) {
    engine->ensure_slots(nort);
    MomdScratch& m = engine->momd();
    m.base = p;
    m.base_srls = w.SRLSPRM;
    const bool hfdflg = w.FLGCOM1.hfdflg;
    if (static_cast<int>(m.done.size()) < nort + 1) m.done.resize(nort + 1);
    m.x.assign(nort + 1, 0.0);
    m.node_weight.assign(nort + 1, 0.0);
    m.room.assign(nort + 1, 0);
    int steps[2] = {-1, -1};  // per basis: psi = 0 or not
    for (int k = 1; k <= nort; ++k) {
      rule.node(k, m.x[k], m.node_weight[k]);
      p.psi = MomdRule::tilt(m.x[k]);
      int& c = steps[p.psi == 0.0];
      if (c < 0) c = steps_of(w, p, basis, allotted);
      m.room[k] = c;
    }
    p = m.base;
    // Whether the one-thread order computes the starting vector at orientation k.
    auto fresh = [&m](int k) {
      return k == 1 || (MomdRule::tilt(m.x[k - 1]) == 0.0) != (MomdRule::tilt(m.x[k]) == 0.0);
    };
    // The reuse of every workspace that took part is disarmed on every way out.
    struct Disarm {
      Engine& e;
      ~Disarm() {
        for (int s = 0; s < e.threads(); ++s)
          if (Workspace* ws = e.slot_if(s)) ws->reuse = VectorReuse();
      }
    } disarm{*engine};
    std::atomic<int> first_fatal{INT_MAX};
    struct Context {
      Workspace& w;
      Engine& engine;
      MomdScratch& m;
      std::atomic<int>& first_fatal;
      int code, allotted, nfield, nft;
      bool hfdflg;
      View1<const BasisElement> basis;
      decltype(fresh)& fresh_at;
    } ctx{w, *engine, m, first_fatal, code, allotted, nfield, nft, hfdflg, basis, fresh};
    engine->pool().run(nort, [&ctx](int task, int slot) {
      const int k = task + 1;
      MomdOrientation& o = ctx.m.done[k];
      o.ran = false;
      if (k > ctx.first_fatal.load()) return;
      Workspace& ws = slot == 0 ? ctx.w : ctx.engine.slot(slot);
      if (!ws.reuse.active) {
        ws.reuse = VectorReuse();
        ws.reuse.active = true;
      }
      ws.EPRPRM = ctx.m.base;
      ws.EPRPRM.psi = MomdRule::tilt(ctx.m.x[k]);
      ws.FLGCOM1.hfdflg = k == 1 ? ctx.hfdflg : false;
      ws.reuse.order = ctx.fresh_at(k) ? 1 : 2;
      o.ierr = 0;
      o.room = std::min(ctx.m.room[k], ctx.allotted);
      o.used = o.room;
      o.log.clear();
      o.edits.clear();
      if (o.room < 1) return;
      o.alpha.assign(o.room, cplx(0, 0));
      o.beta.assign(o.room, cplx(0, 0));
      o.spectrum.assign(ctx.nfield, 0.0);
      {
        const MessageCapture capture(&o.log);
        ws.text_edits = &o.edits;
        EPRLS(ws, ctx.code, std::span<cplx>(o.alpha), std::span<cplx>(o.beta), ctx.basis,
              o.spectrum.data(), ctx.nft, o.used, o.ierr);
        ws.text_edits = nullptr;
      }
      ws.reuse.order = 0;
      o.eprprm = ws.EPRPRM;
      o.srlsprm = ws.SRLSPRM;
      o.ran = true;
      if (o.ierr > 15) {
        int f = ctx.first_fatal.load();
        while (k < f && !ctx.first_fatal.compare_exchange_weak(f, k)) {
        }
      }
    });
    p = m.base;
    w.SRLSPRM = m.base_srls;

    // The one-thread order. p and SRLSPRM hold what the orientations before k left in them.
    for (int k = 1; k <= nort; ++k) {
      MomdOrientation& o = m.done[k];
      const int left = allotted - pos + 1;
      const int count = std::min(m.room[k], left);
      if (count < 1) {
        p.psi = MomdRule::tilt(m.x[k]);
        note(ierr, kTooManyTridiag);
        return;
      }
      int oerr = 0, used = count;
      if (!o.ran || count != o.room) {
        // Not run, or with more room than it gets here: run it here as one thread would.
        p.psi = MomdRule::tilt(m.x[k]);
        w.FLGCOM1.hfdflg = k == 1 ? hfdflg : false;
        w.reuse.order = fresh(k) ? 1 : 2;
        EPRLS(w, code, alpha.subspan(pos - 1, count), beta.subspan(pos - 1, count), basis, work,
              nft, used, oerr);
        w.reuse.order = 0;
      } else {
        o.log.replay();
        for (const EprerrEdit& e : o.edits) w.eprerr_field(e.n, e.first, e.width, e.value);
        used = o.used;
        oerr = o.ierr;
        const int rows = std::min(used, count);
        std::copy(o.alpha.begin(), o.alpha.begin() + rows, alpha.begin() + (pos - 1));
        std::copy(o.beta.begin(), o.beta.begin() + rows, beta.begin() + (pos - 1));
        std::copy(o.spectrum.begin(), o.spectrum.end(), work);
        p = o.eprprm;
        w.SRLSPRM = o.srlsprm;
      }
      if (oerr != 0) ierr = oerr;
      if (ierr > 15) return;
      pos += used;
      total += used;
      add(k, m.x[k], m.node_weight[k]);
    }
    const double scale = rule.scale();
    for (int i = 0; i < nfield; ++i) spectrum[i] *= scale;
    ntd = total;
    return;
  }

  const VectorReuseScope reuse(w);
  for (int k = 1; k <= nort; ++k) {
    double x = 0.0, node_weight = 0.0;
    rule.node(k, x, node_weight);
    p.psi = MomdRule::tilt(x);
    const int left = allotted - pos + 1;
    int count;
    if (code == 0) {
      count = left > 0 ? stored_length(beta, pos, left) : 0;
      if (count == 0) {
        note(ierr, kTridiagStorage);
        return;
      }
    } else {
      count = steps_of(w, p, basis, allotted);
      count = std::min(count, left);
      if (count < 1) {
        note(ierr, kTooManyTridiag);
        return;
      }
    }
    int used = count;
    EPRLS(w, code, alpha.subspan(pos - 1, count), beta.subspan(pos - 1, count), basis, work, nft,
          used, ierr);
    if (ierr > 15) return;
    pos += used;
    total += used;
    add(k, x, node_weight);
  }
  const double scale = rule.scale();
  for (int i = 0; i < nfield; ++i) spectrum[i] *= scale;
  if (code != 0) ntd = total;
}

}  // namespace kernel
