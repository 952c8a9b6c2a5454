// The statistics subsystem's part of a session (see interp/state.h): SEARCH's record, the
// correlation matrix and order parameters of the last report, and the parameters of the
// distribution functions whose roots the quantiles seek.
#pragma once
#include "interp/state.h"
#include "stats/covrpt.h"
#include "stats/srchc.h"
#include "stats/statfun.h"

namespace stats {

struct StatsState {
  SrchcomRecord SRCHCOM;
  kernel::Array2<double, kMxCol, kMxCol> CORMAT;
  kernel::Array2<double, 5, 3> ORDPRM;
  ChicomRecord CHICOM;
  BcomRecord BCOM;
};

inline StatsState& stats_state() { return interp::Active<StatsState>::get(); }

}  // namespace stats
