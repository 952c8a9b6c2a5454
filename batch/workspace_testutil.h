// Tests: the batch programs' workspace back in its start-up state, and the test's scratch
// directory emptied (the programs read the index files a run before left), at the start of
// every test, so that the tests pass in any order and repeated.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/calc.h"

namespace batch {
namespace testutil_detail {
class ResetWorkspace : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    workspace().reset();
    namespace fs = std::filesystem;
    const fs::path here = fs::current_path();
    if (here.filename().string().rfind("kivo-test-", 0) != 0) return;  // not a scratch directory
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(here, ec)) fs::remove_all(e, ec);
  }
};
inline const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetWorkspace);
  return true;
}();
}  // namespace testutil_detail
}  // namespace batch
