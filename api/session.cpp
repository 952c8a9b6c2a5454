#include "api/session.h"

#include "data/datac.h"
#include "fit/convc.h"
#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "fit/shiftc.h"
#include "fit/wrfiles.h"
#include "interp/commands.h"
#include "kernel/basis.h"
#include "kernel/tridag.h"
#include "stats/covrpt.h"
#include "stats/srchc.h"
#include "stats/statfun.h"

namespace kivo {

Session::Binding::Binding(Session& s)
    : prev_interp_(interp::Active<interp::InterpState>::bind(&s)),
      prev_data_(interp::Active<data::DataState>::bind(&s)),
      prev_fit_(interp::Active<fit::FitState>::bind(&s)),
      prev_stats_(interp::Active<stats::StatsState>::bind(&s)),
      prev_expdat_(kernel::Active<kernel::ExpdatRecord>::bind(&s.EXPDAT)),
      prev_tridag_(kernel::Active<kernel::TridagRecord>::bind(&s.TRIDAG)),
      prev_basis_(kernel::Active<kernel::BasisBuffer>::bind(&s.BASIS)),
      prev_stdio_(kernel::bind_stdio({&s.STDIO, s.streams_.get()})) {}

Session::Binding::~Binding() {
  interp::Active<interp::InterpState>::bind(prev_interp_);
  interp::Active<data::DataState>::bind(prev_data_);
  interp::Active<fit::FitState>::bind(prev_fit_);
  interp::Active<stats::StatsState>::bind(prev_stats_);
  kernel::Active<kernel::ExpdatRecord>::bind(prev_expdat_);
  kernel::Active<kernel::TridagRecord>::bind(prev_tridag_);
  kernel::Active<kernel::BasisBuffer>::bind(prev_basis_);
  kernel::bind_stdio(prev_stdio_);
}

Session::Session() : streams_(kernel::make_stream_table()) {
  BASIS.clear();
  reset();
}

Session::~Session() {
  {
    // The session's command files and log are closed with it.
    Binding binding(*this);
    interp::KIVOINIT();
  }
}

void Session::reset() {
  Binding binding(*this);
  // The command files and the log of the session are closed while its records still name them.
  interp::KIVOINIT();
  interp::Active<interp::InterpState>::reset();
  interp::Active<data::DataState>::reset();
  interp::Active<fit::FitState>::reset();
  interp::Active<stats::StatsState>::reset();
  {
    auto fresh = std::make_unique<kernel::ExpdatRecord>();
    EXPDAT = *fresh;
  }
  STDIO = kernel::StdioRecord();
  kernel::clear_failures();
  wire();
  // The start state: KIVOINIT empties the kernel's matrix store and basis buffer too.
  interp::KIVOINIT();
}

void Session::wire() {
  interp::CommandHandlers& h = HANDLERS;
  h.confc = stats::CONFC;
  h.datac = data::DATAC;
  h.freqc = data::FREQC;
  h.modampc = data::MODAMPC;
  h.scalec = fit::SCALEC;
  h.shiftc = fit::SHIFTC;
  h.fitc = fit::FITC;
  h.convc = fit::CONVC;
  h.srchc = stats::SRCHC;
  h.covrpt = stats::CORRELATION;
  FIT_HOOKS = {stats::CORRL, stats::RESIDX, stats::COVRPT, interp::SCLSTT};
  // A complete series of spectra: site 1 starts at scale 1 and the residual vector at the data.
  DATA_HOOKS.series_loaded = [](int k) {
    fit::MSPCTR().sfac(1, k) = 1.0;
    const kernel::ExpdatRecord& e = kernel::EXPDAT();
    for (int r = e.ixsp(k); r < e.ixsp(k) + e.npts(k); ++r) fit::LMCOM().fvec(r) = e.data(r);
    fit::CALCST().state(k) = fit::kCalcNone;  // its rows now hold the data, not a result
  };

  interp::InitHooks& i = INIT_HOOKS;
  i.fit = [] {
    fit::fit_init();
    fit::ITERAT().iwflag = 1;  // WEIGHTED on
  };
  i.spectrum_scale = [](int m) {
    for (int s = 1; s <= fit::kMxSite; ++s) fit::MSPCTR().sfac(s, m) = 1.0;
  };
  // The confidence level is stored from its single-precision constant.
  i.confidence = [] { fit::ITERAT().conf = static_cast<double>(0.683f); };

  // The fitting records as STATUS and WRITE read them.
  interp::FitLink& f = FIT_LINK;
  f.report = [](interp::FitReport& r) {
    fit::LmcomRecord& l = fit::LMCOM();
    fit::IteratRecord& it = fit::ITERAT();
    const kernel::ExpdatRecord& e = kernel::EXPDAT();
    l.info = l.info < 0 ? 0 : (l.info > 11 ? 11 : l.info);
    if (l.fitdon != 0) {
      it.chisq = it.iwflag != 0 ? it.fnorm * it.fnorm
                                : fit::WTDRES(l.fvec.data(), e.ndatot, e.nspc, e.ixsp.data(),
                                              e.npts.data(), e.rmsn.data());
      it.rdchsq = it.chisq / (e.ndatot - interp::PARCOM().nprm);
    }
    r.xtol = l.xtol;
    r.ftol = l.ftol;
    r.gtol = l.gtol;
    r.bound = l.factor;
    r.maxitr = l.maxitr;
    r.maxfun = l.maxfev;
    r.info = l.info;
    r.fitdon = l.fitdon != 0;
    r.iwflag = it.iwflag;
    r.fnorm = it.fnorm;
    r.chisq = it.chisq;
    r.rdchsq = it.rdchsq;
    r.broyden = l.broydn != 0;
    r.check = l.chkbas != 0;
  };
  f.sfac = [](int s, int m) { return fit::MSPCTR().sfac(s, m); };
  f.fvec = [](int r) { return fit::LMCOM().fvec(r); };
  f.spectr = [](int r, int s) { return fit::MSPCTR().spectr(r, s); };
  f.wrspc = fit::WRSPC;
  f.calculated = [] { return fit::LMCOM().fitdon != 0 && fit::LMCOM().info != fit::kLmHalted; };
  // As the .spc files: the data less the (weighted) residual; minus the residual where a
  // series member has no data.
  f.total = [](int r, int m) {
    const kernel::ExpdatRecord& e = kernel::EXPDAT();
    if (m > e.nspc) return -fit::LMCOM().fvec(r);
    const double w = fit::ITERAT().iwflag ? e.rmsn(m) : 1.0;
    return e.data(r) - w * fit::LMCOM().fvec(r);
  };
  f.calc_state = fit::calc_state;
}

}  // namespace kivo
