/*
 * Formats the progress of a Levenberg-Marquardt run as text on the kernel trace stream. Each
 * callback builds its rows from the record it is handed and keeps nothing between calls, so
 * trial() relies on its fixed field widths to line up under the header that iteration() writes.
 * The two local helpers wrap long vectors, and line() does the output.
 */
#include "fit/lmtrace.h"

#include "kernel/fortfmt.h"
#include "kernel/stdio.h"

namespace fit {

namespace fmt = kernel::fmt;

namespace {

void line(const std::string& s) { kernel::put_line(kernel::kTrace, s); }

// label followed by n values, ten to a line, each after pre blanks.
void values(const std::string& label, int n, const double* v, int pre, int w, int d) {
  std::string s = label;
  for (int j = 1; j <= n; ++j) {
    s += fmt::X(pre) + fmt::G(v[j - 1], w, d);
    // The j < n test stops a full last row from being followed by an empty one: n = 10 gives one
    // line, n = 11 gives two.
    if (j % 10 == 0 && j < n) {
      line(s);
      s.clear();
    }
  }
  line(s);
}

// label at column col followed by n values, ten to a line.
void block(int col, const char* label, int n, const double* v) {
  fmt::Rec r;
  r.T(col) << label;
  for (int j = 1; j <= n; ++j) {
    r << " " << fmt::G(v[j - 1], 10, 4);
    if (j % 10 == 0 && j < n) {
      line(r);
      // Continuation rows start from a fresh record, without the label or its column offset.
      r = fmt::Rec();
    }
  }
  line(r);
}

}  // namespace

std::string LmTrace::tag(int j) const {
  // Padded or cut to exactly 9 characters; without tags the heading is blank.
  std::string t = tags_ ? tags_[j - 1] : std::string();
  t.resize(9, ' ');
  return t;
}

void LmTrace::scaling(const LmScaling& s) {
  line("");
  line(fmt::X(10) + std::string(41, '='));
  line(fmt::X(10) + "TRACE OF LEVENBERG-MARQUARDT MINIMIZATION");
  line(fmt::X(10) + std::string(41, '='));
  line("");
  line("INITIAL SCALING:");
  std::string h = fmt::X(13);
  for (int j = 1; j <= s.n; ++j) h += " " + fmt::A(tag(j), 9) + "  ";
  line(h);
  values("Col norms of J:", s.n, s.colnorm, 2, 10, 4);
  line("");
  values(fmt::X(9) + "Scale:", s.n, s.diag, 2, 10, 4);
  line("");
  line(fmt::X(10) + "Scaled X norm: " + fmt::G(s.xnorm, 11, 5));
  line(fmt::X(6) + "Trust region (TR):" + fmt::G(s.delta, 11, 5) + "  =(Xnorm*" +
       fmt::G(s.factor, 9, 3) + ")");
}

void LmTrace::iteration(const LmIterate& it) {
  line("");
  line("##### Iteration" + fmt::I(it.iter, 3) + " " + std::string(59, '#'));
  std::string h = "Stp LMpar Ratio Trscl  Fnorm    ";
  // Two blanks and a 9-character tag make 11, the width of each value printed below.
  for (int j = 1; j <= it.n; ++j) h += fmt::X(2) + fmt::A(tag(j), 9);
  line(h);
  line(std::string(79, '-'));
  fmt::Rec r;
  r << "  0";
  // In trial() the fields before the norm take 3 + 6 + 6 + 5 + 1 = 21 characters, hence column 22
  // here.
  r.T(22) << fmt::G(it.fnorm, 11, 5);
  for (int j = 1; j <= it.n; ++j) r << fmt::G(it.x[j - 1], 11, 4);
  line(r);
}

void LmTrace::trial(const LmTrial& t) {
  std::string s = fmt::I(t.trial, 3) + fmt::F(t.par, 6, 2) + fmt::F(t.ratio, 6, 2) +
                  fmt::F(1.0 / t.tscale, 5, 2) + std::string(1, t.marker) + fmt::G(t.fnorm, 11, 5);
  for (int j = 1; j <= t.n; ++j) s += fmt::G(t.step[j - 1], 11, 4);
  line(s);
  // A rejected trial leaves just its row.
  if (!t.accepted) return;
  line(std::string(79, '-'));
  block(26, "Scale:", t.n, t.diag);
  if (t.grad) block(23, "Gradient:", t.n, t.grad);
  block(21, "G-N vector:", t.n, t.gnvec);
  fmt::Rec r;
  r.T(23) << "Final TR:    " << fmt::G(t.delta, 10, 4);
  line(r);
}

void LmTrace::secant_update(int) { line("Jacobian by secant update"); }

}  // namespace fit
