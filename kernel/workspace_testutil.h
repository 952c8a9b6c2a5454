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
  // The start-up state includes the matrix store's capacities: a test that reserved small
  // ones must not shrink the next test's matrices.
  void OnTestStart(const ::testing::TestInfo&) override {
    TWS().reset();
    if (TWS().SCMAT.ready()) TWS().SCMAT.reserve();
  }
};
inline const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetWorkspace);
  return true;
}();
}  // namespace testutil_detail

}  // namespace kernel
using kernel::TWS;
