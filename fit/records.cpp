/*
 * Hands out the fitting records of the active session and sets their start values. The accessors
 * return references into fit_state(), so a change made through one is seen by every later caller
 * in that session. calc_state() checks the layout stored with a result against the data now
 * loaded.
 */
#include "fit/records.h"

#include "fit/state.h"
#include "kernel/expdat.h"

namespace fit {

LmcomRecord& LMCOM() { return fit_state().LMCOM; }
IteratRecord& ITERAT() { return fit_state().ITERAT; }
MspctrRecord& MSPCTR() { return fit_state().MSPCTR; }
CalcStateRecord& CALCST() { return fit_state().CALCST; }
FitHooks& FIT_HOOKS() { return fit_state().FIT_HOOKS; }
int& fitok() { return fit_state().fitok; }
LmScaleDirections& LFUN_SCALE_DIRS() { return fit_state().LFUN_SCALE_DIRS; }
LfunCounts& LFUN_COUNTS() { return fit_state().LFUN_COUNTS; }

int calc_state(int k) {
  const kernel::ExpdatRecord& e = kernel::EXPDAT();
  if (k < 1 || k > kMxSpc) return kCalcNone;
  const CalcStateRecord& c = CALCST();
  // A failed or missing result is reported as it stands; only a completed one can go stale.
  if (c.state(k) != kCalcDone) return c.state(k);
  // Field values are compared exactly, so even a tiny change of start or step discards the result.
  const bool same = c.nspc == e.nspc && c.ndatot == e.ndatot && c.first(k) == e.ixsp(k) &&
                    c.npts(k) == e.npts(k) && c.fieldi(k) == e.fieldi(k) && c.dfld(k) == e.dfld(k);
  return same ? kCalcDone : kCalcNone;
}

MspctrRecord::MspctrRecord() {
  for (int s = 1; s <= kMxSite; ++s) {
    scauto(s) = 1;
    for (int k = 1; k <= kMxSpc; ++k) sfac(s, k) = 1.0;
  }
  scall = 1;
}

void fit_init() {
  LmcomRecord& l = LMCOM();
  l.ftol = 1.0e-4;
  l.gtol = 1.0e-6;
  l.xtol = 1.0e-4;
  l.factor = 100.0;
  l.maxfev = 100;
  l.maxitr = 10;
  l.info = 0;
  l.fitdon = 0;
  l.broydn = 0;
  l.nsecnt = 0;
  l.chkbas = 0;
  for (int j = 1; j <= kMxCol; ++j) l.atbnd(j) = 0;
  for (int s = 1; s <= kMxSite; ++s) {
    MSPCTR().scauto(s) = 1;
    for (int k = 1; k <= kMxSpc; ++k) MSPCTR().sfac(s, k) = 1.0;
  }
  MSPCTR().scall = 1;
  CALCST() = CalcStateRecord{};
}

}  // namespace fit
