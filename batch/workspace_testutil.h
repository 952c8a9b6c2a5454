// Tests: the batch programs' workspace, back in its start-up state at the start of every test
// (so that the tests pass in any order).
#pragma once
#include <gtest/gtest.h>

#include "batch/calc.h"

namespace batch {
namespace testutil_detail {
class ResetWorkspace : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { workspace().reset(); }
};
inline const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetWorkspace);
  return true;
}();
}  // namespace testutil_detail
}  // namespace batch
