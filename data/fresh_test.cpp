// Each test starts from fresh records (interp/state_testutil.h).
#include "data/state.h"
#include "interp/state_testutil.h"

namespace {
const bool registered =
    interp::testutil::fresh_state_before_each_test<interp::InterpState, data::DataState>();
}  // namespace
