// Tests: the one workspace of a test binary, back in its start-up state at the start of
// every test (so that the tests pass in any order).
#pragma once
#include <gtest/gtest.h>

#include "kernel/workspace.h"

namespace kernel {

inline Workspace& TWS() {
  static Workspace* w = new Workspace();
  return *w;
}

namespace testutil_detail {
class ResetWorkspace : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { TWS().reset(); }
};
inline const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetWorkspace);
  return true;
}();
}  // namespace testutil_detail

}  // namespace kernel
using kernel::TWS;
