// Every test of a subsystem starts from fresh records: a listener, registered by one line in
// the subsystem's test binary, puts the state objects of the subsystem and of those below it
// back to freshly constructed ones before each test, empties the kernel's matrix store and
// basis buffer, the stream record and the failure count, releases the console, and sets the
// start defaults of KIVOINIT. Tests then pass in any order (--gtest_shuffle).
#pragma once
#include <gtest/gtest.h>

#include "interp/commands.h"
#include "interp/state.h"
#include "kernel/basis.h"
#include "kernel/expdat.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace interp::testutil {

template <class... States>
class FreshState : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshState(void (*defaults)()) : defaults_(defaults) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    kernel::stream_capture_output(nullptr);
    kernel::stream_set_terminal_input(nullptr);
    KIVOINIT();  // closes what the last test left open while the records still name it
    (Active<States>::reset(), ...);
    {
      auto fresh = std::make_unique<kernel::ExpdatRecord>();
      kernel::EXPDAT() = *fresh;
    }
    kernel::STDIO() = kernel::StdioRecord();
    kernel::TRIDAG().reset();
    kernel::BASIS().clear();
    kernel::clear_failures();
    KIVOINIT();
    if (defaults_) defaults_();
  }

 private:
  void (*defaults_)();
};

// Registers the listener for States (and calls defaults after KIVOINIT); true.
template <class... States>
bool fresh_state_before_each_test(void (*defaults)() = nullptr) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState<States...>(defaults));
  return true;
}

}  // namespace interp::testutil
