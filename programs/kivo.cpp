// Entry point of kivo, the interactive command interpreter and fitter.
//
// The interpreter's command loop reaches the handlers of the other subsystems through
// interp::HANDLERS; a command whose entry is left empty answers that it is not available in
// this build. Each subsystem adds its handler below with one line, e.g.
//   h.datac = data::DATAC;
// and the defaults of its records (set at start and by RESET) through interp::INIT_HOOKS.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/datac.h"
#include "fit/convc.h"
#include "fit/fitc.h"
#include "fit/lfun.h"
#include "fit/lmkivo.h"
#include "fit/records.h"
#include "fit/shiftc.h"
#include "fit/wrfiles.h"
#include "interp/commands.h"
#include "kernel/engine.h"
#include "kernel/profile.h"
#include "kernel/stdio.h"
#include "stats/covrpt.h"
#include "stats/srchc.h"
#include "stats/statfun.h"

namespace {

// Console interrupt: stops the command file being read and the long computation running
// (FIT, SEARCH, SHIFT, SCALE), whichever is armed, and so returns to the prompt. With
// nothing armed the interrupt ends the program as usual.
extern "C" void on_interrupt(int sig) {
  bool caught = false;
  if (interp::catch_armed(kernel::STDIO.hltfit)) {
    kernel::STDIO.hltfit = 1;
    caught = true;
  }
  if (interp::catch_armed(kernel::STDIO.hltcmd)) {
    kernel::STDIO.hltcmd = 1;
    caught = true;
  }
  if (!caught) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

void install_handlers() {
  interp::CommandHandlers& h = interp::HANDLERS;
  (void)h;
  // Subsystem handlers, one line each:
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
  fit::FIT_HOOKS = {stats::CORRL, stats::RESIDX, stats::COVRPT, interp::SCLSTT};
  // A complete series of spectra: site 1 starts at scale 1 and the residual vector at the data.
  data::DATA_HOOKS.series_loaded = [](int k) {
    fit::MSPCTR.sfac(1, k) = 1.0;
    const kernel::ExpdatRecord& e = kernel::EXPDAT;
    for (int r = e.ixsp(k); r < e.ixsp(k) + e.npts(k); ++r) fit::LMCOM.fvec(r) = e.data(r);
    fit::CALCST.state(k) = fit::kCalcNone;  // its rows now hold the data, not a result
  };

  interp::InitHooks& i = interp::INIT_HOOKS;
  i.fit = [] {
    fit::fit_init();
    fit::ITERAT.iwflag = 1;  // WEIGHTED on
  };
  i.spectrum_scale = [](int m) {
    for (int s = 1; s <= fit::kMxSite; ++s) fit::MSPCTR.sfac(s, m) = 1.0;
  };
  // The fitting records as STATUS and WRITE read them.
  interp::FitLink& f = interp::FIT_LINK;
  f.report = [](interp::FitReport& r) {
    fit::LmcomRecord& l = fit::LMCOM;
    fit::IteratRecord& it = fit::ITERAT;
    const kernel::ExpdatRecord& e = kernel::EXPDAT;
    l.info = l.info < 0 ? 0 : (l.info > 11 ? 11 : l.info);
    if (l.fitdon != 0) {
      it.chisq = it.iwflag != 0 ? it.fnorm * it.fnorm
                                : fit::WTDRES(l.fvec.data(), e.ndatot, e.nspc, e.ixsp.data(),
                                              e.npts.data(), e.rmsn.data());
      it.rdchsq = it.chisq / (e.ndatot - interp::PARCOM.nprm);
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
  f.sfac = [](int s, int m) { return fit::MSPCTR.sfac(s, m); };
  f.fvec = [](int r) { return fit::LMCOM.fvec(r); };
  f.spectr = [](int r, int s) { return fit::MSPCTR.spectr(r, s); };
  f.wrspc = fit::WRSPC;
  f.calculated = [] { return fit::LMCOM.fitdon != 0 && fit::LMCOM.info != fit::kLmHalted; };
  // As the .spc files: the data less the (weighted) residual; minus the residual where a
  // series member has no data.
  f.total = [](int r, int m) {
    const kernel::ExpdatRecord& e = kernel::EXPDAT;
    if (m > e.nspc) return -fit::LMCOM.fvec(r);
    const double w = fit::ITERAT.iwflag ? e.rmsn(m) : 1.0;
    return e.data(r) - w * fit::LMCOM.fvec(r);
  };
  f.calc_state = fit::calc_state;
  // The confidence level is stored from its single-precision constant.
  i.confidence = [] { fit::ITERAT.conf = static_cast<double>(0.683f); };
}

// The thread count of -t N or --threads N; 0 when not given, -1 when malformed.
int thread_option(int argc, char** argv) {
  int n = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg != "-t" && arg != "--threads") return -1;
    if (a + 1 >= argc) return -1;
    char* end = nullptr;
    const long v = std::strtol(argv[++a], &end, 10);
    if (end == argv[a] || *end != '\0' || v < 1 || v > 1024) return -1;
    n = static_cast<int>(v);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = thread_option(argc, argv);
  if (threads < 0) {
    std::fputs(
        "usage: kivo [-t N | --threads N]   (N >= 1 threads; default KIVO_THREADS, else the "
        "cores)\n",
        stderr);
    return 2;
  }
  if (threads > 0) kernel::set_program_threads(threads);
  kernel::set_profile(kernel::Program::Kivo);
  install_handlers();
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  return interp::KIVO();
}
