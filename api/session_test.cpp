// The session object: its records are what the accessors reach while it is bound, the kernel's
// stores go with the session that holds them, and reset() gives back the start state.
#include "api/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fit/fitc.h"
#include "interp/commands.h"
#include "interp/params.h"
#include "kernel/basis.h"
#include "kernel/stdio.h"
#include "kernel/tridag.h"

namespace {

using kivo::Session;

// A small nitroxide and one spectrum without data, calculated by FIT.
void calculate() {
  std::string out;
  kernel::stream_capture_output(&out);
  for (const char* l :
       {"let in2 = 2", "let gxx gyy gzz = 2.0089 2.0061 2.0027", "let axx ayy azz = 6 6 36",
        "let rbar = 7.5", "let gib0 = 0.5", "let lemx lomx kmx mmx ipnmx = 6 5 2 2 2",
        "let jmx nmx imx = 0 0 0", "let b0 = 3400", "let range = 100", "let nfield = 64", "fit"})
    EXPECT_TRUE(interp::execute_command(l));
  kernel::stream_capture_output(nullptr);
  EXPECT_EQ(fit::LMCOM().fitdon, 1) << out;
}

TEST(Session, AccessorsReachTheBoundSessionsRecords) {
  auto a = std::make_unique<Session>();
  auto b = std::make_unique<Session>();
  interp::ParcomRecord* outside = &interp::PARCOM();
  {
    Session::Binding bind_a(*a);
    EXPECT_EQ(&interp::PARCOM(), &a->PARCOM);
    EXPECT_EQ(&kernel::EXPDAT(), &a->EXPDAT);
    EXPECT_EQ(&fit::LMCOM(), &a->LMCOM);
    EXPECT_EQ(&stats::SRCHCOM(), &a->SRCHCOM);
    EXPECT_EQ(&data::DATCOM(), &a->DATCOM);
    {
      Session::Binding bind_b(*b);
      EXPECT_EQ(&interp::PARCOM(), &b->PARCOM);
    }
    EXPECT_EQ(&interp::PARCOM(), &a->PARCOM);
  }
  EXPECT_EQ(&interp::PARCOM(), outside);
  // The program's wiring is in place: FIT reaches the fit.
  EXPECT_NE(a->HANDLERS.fitc, nullptr);
  EXPECT_NE(a->FIT_LINK.calc_state, nullptr);
}

// The matrix store, the basis buffer and the stream record of one session are not seen by
// another, and come back when the session is bound again.
TEST(Session, KernelStoresGoWithTheirSession) {
  auto a = std::make_unique<Session>();
  auto b = std::make_unique<Session>();
  int next_a = 0;
  {
    Session::Binding bind(*a);
    calculate();
    next_a = kernel::TRIDAG().nexttd;
    ASSERT_GT(next_a, 1);
    EXPECT_EQ(kernel::TRIDAG().modtd(1, 1), 0);
    kernel::BASIS().nbas = 1;    // as a BASIS command leaves it
    kernel::STDIO().luecho = 0;  // ECHO OFF
  }
  {
    Session::Binding bind(*b);
    EXPECT_EQ(kernel::TRIDAG().nexttd, 1);
    EXPECT_EQ(kernel::TRIDAG().modtd(1, 1), 1);
    EXPECT_EQ(kernel::BASIS().nbas, 0);
    EXPECT_EQ(kernel::STDIO().luecho, kernel::kTermOut);
  }
  {
    Session::Binding bind(*a);
    EXPECT_EQ(kernel::TRIDAG().nexttd, next_a);
    EXPECT_EQ(kernel::TRIDAG().modtd(1, 1), 0);
    EXPECT_EQ(kernel::BASIS().nbas, 1);
    EXPECT_EQ(kernel::STDIO().luecho, 0);
    EXPECT_EQ(&kernel::TRIDAG(), &a->TRIDAG);
    EXPECT_EQ(&kernel::BASIS(), &a->BASIS);
    EXPECT_EQ(&kernel::STDIO(), &a->STDIO);
    kernel::BASIS().clear();
  }
}

// Each session has its own open streams: two logs open at once each receive only their own
// session's output, and a log still open when its session ends is closed complete.
TEST(Session, TwoSessionsKeepTheirOwnLogs) {
  const std::string dir = ::testing::TempDir();
  const std::string la = dir + "kivo_session_a.log", lb = dir + "kivo_session_b.log";
  auto a = std::make_unique<Session>();
  auto b = std::make_unique<Session>();
  std::string out;
  kernel::stream_capture_output(&out);
  auto run = [](Session& s, const std::string& line) {
    Session::Binding bind(s);
    EXPECT_TRUE(interp::execute_command(line));
  };
  run(*a, "log " + la);
  run(*b, "log " + lb);
  run(*a, "echo session a 3411");
  run(*b, "echo session b 3422");
  run(*a, "log end");
  b.reset();  // ends with its log open
  kernel::stream_capture_output(nullptr);
  auto slurp = [](const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "r");
    std::string text;
    if (!f) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  const std::string ta = slurp(la), tb = slurp(lb);
  EXPECT_NE(ta.find("3411"), std::string::npos) << ta;
  EXPECT_EQ(ta.find("3422"), std::string::npos) << ta;
  EXPECT_NE(tb.find("3422"), std::string::npos) << tb;
  EXPECT_EQ(tb.find("3411"), std::string::npos) << tb;
  std::remove(la.c_str());
  std::remove(lb.c_str());
}

// reset() gives every record its start value, the kernel's stores and the state the commands
// keep between calls included.
TEST(Session, ResetGivesTheStartState) {
  auto fresh = std::make_unique<Session>();
  auto s = std::make_unique<Session>();
  Session::Binding bind(*s);
  calculate();
  std::string out;
  kernel::stream_capture_output(&out);
  for (const char* l : {"series psi 0 90", "vary gib0", "scale 1 fix"})
    EXPECT_TRUE(interp::execute_command(l));
  kernel::stream_capture_output(nullptr);
  EXPECT_EQ(out.find("***"), std::string::npos) << out;
  EXPECT_EQ(s->scale_action, 2);
  s->fitok = 1;
  s->LFUN_COUNTS.full = 5;
  ASSERT_NE(s->PARCOM.nprm, 0);
  s->reset();
  EXPECT_EQ(kernel::TRIDAG().nexttd, 1);
  EXPECT_EQ(kernel::TRIDAG().modtd(1, 1), 1);
  EXPECT_EQ(kernel::BASIS().nbas, 0);
  EXPECT_EQ(s->PARCOM.nprm, 0);
  EXPECT_EQ(s->PARCOM.nser, 1);
  EXPECT_EQ(s->PARCOM.fparm(interp::kGxx, 1), fresh->PARCOM.fparm(interp::kGxx, 1));
  EXPECT_EQ(s->PARCOM.iparm(7, 1), fresh->PARCOM.iparm(7, 1));
  EXPECT_EQ(s->EXPDAT.npts(1), fresh->EXPDAT.npts(1));
  EXPECT_EQ(s->EXPDAT.sb0(1), fresh->EXPDAT.sb0(1));
  EXPECT_EQ(s->LMCOM.fitdon, 0);
  EXPECT_EQ(s->fitok, 0);
  EXPECT_EQ(s->LFUN_COUNTS.full, 0);
  EXPECT_EQ(s->scale_action, fresh->scale_action);
  EXPECT_EQ(s->CALCST.state(1), fit::kCalcNone);
  EXPECT_EQ(s->MSPCTR.scauto(1), 1);
  EXPECT_EQ(s->ITERAT.conf, fresh->ITERAT.conf);
  EXPECT_EQ(s->FIT_HOOKS.covrpt, fresh->FIT_HOOKS.covrpt);
}

}  // namespace
