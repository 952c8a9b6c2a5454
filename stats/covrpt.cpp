#include "stats/covrpt.h"

#include <cmath>
#include <string>

#include "fit/lfun.h"
#include "fit/records.h"
#include "interp/records.h"
#include "kernel/expdat.h"
#include "kernel/fortfmt.h"
#include "kernel/ordrpr.h"
#include "kernel/stdio.h"
#include "stats/covar.h"
#include "stats/state.h"
#include "stats/statfun.h"
#include "kernel/constants.h"

namespace stats {

kernel::Array2<double, 5, 3>& ORDPRM() { return stats_state().ORDPRM; }
kernel::Array2<double, kMxCol, kMxCol>& CORMAT() { return stats_state().CORMAT; }

namespace {

namespace fmt = kernel::fmt;
using fit::ITERAT;
using fit::LMCOM;
using fit::MSPCTR;
using interp::PARCOM;
using kernel::EXPDAT;

using kernel::kZero;
constexpr int kFirstPotential = 32;  // fparm codes 32..36: C20, C22, C40, C42, C44
const char* const kOrderName[5] = {"20", "22", "40", "42", "44"};

std::string trimmed(const std::string& s) {
  std::size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string(" ") : s.substr(0, e + 1);
}

// Label of column j: the variable's tag, or the scale column's name.
std::string column_label(int j) {
  const int nprm = PARCOM().nprm;
  if (j <= nprm) {
    std::string tag = PARCOM().tag(j);
    tag.resize(9, ' ');
    return tag;
  }
  const int c = j - nprm;
  std::string label = (PARCOM().nsite > 1 ? "SITE" : "SPCTRM") + fmt::I(c, 1);
  label.resize(9, ' ');
  return label;
}

// Value of scale column c: the factor of site c (several sites) or of spectrum c (one site).
double scale_value(int c) {
  if (PARCOM().nsite > 1) return c <= fit::kMxSite ? MSPCTR().sfac(c, 1) : 0.0;
  return c <= fit::kMxSpc ? MSPCTR().sfac(1, c) : 0.0;
}

// Covariance and bounds of the current Jacobian, once per Jacobian.
void form_covariance(int njcol) {
  double wa[kMxCol];
  COVAR(njcol, LMCOM().fjac.data(), fit::kLdFjac, LMCOM().ipvt.data(), LMCOM().xtol * LMCOM().xtol,
        wa);
  ITERAT().covok = 1;
  const double p = ITERAT().conf;
  const int m = EXPDAT().ndatot, nprm = PARCOM().nprm;
  const double fn2 = ITERAT().fnorm * ITERAT().fnorm;
  if (ITERAT().iwflag == 0) {
    // Without degrees of freedom there is no variance estimate: the bound stays 0.
    ITERAT().tbound = m - nprm > 0 ? TS((1.0 - p) / 2.0, m - nprm) : 0.0;
    ITERAT().fbnd2 = m - 2 > 0 ? FS(1.0 - p, 2, m - 2) * 2.0 * fn2 / (m - 2) : 0.0;
    ITERAT().fbndn =
        m - njcol > 0 ? FS(1.0 - p, njcol, m - njcol) * njcol * fn2 / (m - njcol) : 0.0;
  } else {
    ITERAT().dchi1 = CHI(p, 1);
    ITERAT().dchi2 = CHI(p, 2);
    ITERAT().dchin = CHI(p, njcol);
  }
}

}  // namespace

bool report_available(const char** why) {
  const int njcol = PARCOM().njcol;
  const char* reason = nullptr;
  if (LMCOM().fitdon == 0 || LMCOM().info == 0 || njcol < 1 || njcol > kMxCol ||
      !valid_permutation(njcol, LMCOM().ipvt.data()))
    reason = "*** No fit has been made: no correlation matrix available ***";
  else if (njcol != fit::jacobian_columns() || PARCOM().nprm > njcol)
    reason = "*** Variables changed since the last fit: no correlation matrix available ***";
  if (why) *why = reason;
  return reason == nullptr;
}

void CORRELATION(int lu) {
  const char* why = nullptr;
  if (!report_available(&why)) {
    kernel::put_line(lu, why);
    return;
  }
  COVRPT(lu);
}

void COVRPT(int lu) {
  const int nprm = PARCOM().nprm;
  const int njcol = PARCOM().njcol < kMxCol ? PARCOM().njcol : kMxCol;
  if (njcol < 1) return;
  const int m = EXPDAT().ndatot;
  const bool weighted = ITERAT().iwflag != 0;

  // 1. Scale columns.
  for (int j = nprm + 1; j <= njcol; ++j) LMCOM().x(j) = scale_value(j - nprm);

  // 2. Covariance and bounds.
  if (!ITERAT().covok) form_covariance(njcol);
  auto& c = LMCOM().fjac;

  // 3. Correlation matrix. Cells are 10 columns wide from column c0; with 13 columns the
  // lines are 141 characters long.
  const int c0 = 35 - 5 * njcol > 1 ? 35 - 5 * njcol : 1;
  const std::size_t width = static_cast<std::size_t>(njcol * 10 + c0 + 10);
  kernel::put_line(lu, "");
  kernel::put_line(lu, fmt::X(24) + "*** Correlation Matrix ***");
  kernel::put_line(lu, "");
  std::string buf(width, ' ');
  for (int j = 1; j <= njcol; ++j)
    buf.replace(static_cast<std::size_t>(c0 - 1 + 10 * (j - 1)), 10,
                "  " + fmt::A(column_label(j), 8));
  kernel::put_line(lu, buf);

  // 4. Rows of the upper triangle, with the uncertainties from the diagonal.
  const int dof = m - njcol;
  for (int i = 1; i <= njcol; ++i) {
    buf.assign(width, ' ');
    for (int j = i; j <= njcol; ++j) {
      if (j == i) {
        const double cii = c(i, i) > 0.0 ? c(i, i) : 0.0;
        if (!weighted)
          PARCOM().sigprm(i) =
              dof > 0 ? ITERAT().fnorm * ITERAT().tbound * std::sqrt(cii) / std::sqrt(dof) : 0.0;
        else
          PARCOM().sigprm(i) = std::sqrt(ITERAT().dchi1 * cii);
      }
      const double d = std::sqrt(std::fabs(c(i, i) * c(j, j)));
      // The scale columns of the Jacobian hold the site spectra, the opposite of the
      // derivative of the residuals (data minus scaled spectra): a parameter's correlation
      // with a scale factor takes the sign back.
      const double sign = (i <= nprm) != (j <= nprm) ? -1.0 : 1.0;
      // A column of zero variance (beyond the numerical rank) correlates with nothing.
      CORMAT()(i, j) = d != 0.0 ? sign * c(i, j) / d + 0.0 : 0.0;  // + 0.0: no negative zero
      buf.replace(static_cast<std::size_t>(c0 - 1 + 10 * (j - 1)), 8, fmt::F(CORMAT()(i, j), 8, 4));
    }
    kernel::put_line(lu, buf);
  }

  // 5. Rule.
  kernel::put_line(lu, "");
  kernel::put_line(lu, fmt::X(2) + std::string(70, '-'));
  kernel::put_line(lu, "");

  // 6, 7. Final parameters.
  kernel::put_line(lu, "");
  kernel::put_line(lu, fmt::X(9) + "*** Final Parameters ***");
  kernel::put_line(lu, fmt::X(7) + " Parameter      Value" + fmt::X(13) + "Uncertainty (" +
                           (weighted ? "Chi" : "T") + " statistics)");
  kernel::put_line(lu, fmt::X(7) + std::string(46, '-'));
  kernel::put_line(lu, "");
  // A variable that ended at one of its bounds is marked: the linear model behind its
  // uncertainty does not hold there.
  for (int i = 1; i <= njcol; ++i) {
    const int at = i <= nprm ? LMCOM().atbnd(i) : 0;
    kernel::put_line(lu, fmt::X(10) + fmt::A(trimmed(column_label(i)), 9) + " = " +
                             fmt::G(LMCOM().x(i), 13, 7) + " +/- " +
                             fmt::G(PARCOM().sigprm(i), 13, 7) +
                             (at == 0  ? ""
                              : at < 0 ? "  at MINIMUM: unreliable"
                                       : "  at MAXIMUM: unreliable"));
  }

  // 8. Bounds.
  kernel::put_line(lu, "");
  // clang-format off
  if (!weighted) {
    kernel::put_line(lu, fmt::X(7) + "Confidence = " + fmt::F(ITERAT().conf, 5, 3) + fmt::X(3) +
                             "T-bound=" + fmt::G(ITERAT().tbound, 11, 5));
    kernel::put_line(lu, fmt::X(7) + "F-bound for confidence region:");
    kernel::put_line(lu, fmt::X(7) + "2 parameters: " + fmt::G(ITERAT().fbnd2, 11, 5) + fmt::X(4) +
                             fmt::I(njcol, 2) + " parameters: " + fmt::G(ITERAT().fbndn, 11, 5));
  } else {
    kernel::put_line(lu, fmt::X(7) + "Confidence= " + fmt::F(ITERAT().conf, 5, 3) + fmt::X(3) +
                             "Del-Chi-Sqr= " + fmt::G(ITERAT().dchi1, 11, 5));
    kernel::put_line(lu, fmt::X(7) + "Del-Chi-Sqr for confidence regions:");
    kernel::put_line(lu, fmt::X(7) + "2 parameters: " + fmt::G(ITERAT().dchi2, 11, 5) + fmt::X(4) +
                             fmt::I(njcol, 2) + " parameters: " + fmt::G(ITERAT().dchin, 11, 5));
  }
  // clang-format on
  if (!weighted && dof <= 0)
    kernel::put_line(lu,
                     fmt::X(7) + "*** No degrees of freedom left: uncertainties not available ***");

  // 9. Order parameters of the sites with a potential.
  for (int s = 1; s <= PARCOM().nsite && s <= 3; ++s) {
    double coef[5];
    bool any = false;
    for (int n = 0; n < 5; ++n) {
      coef[n] = PARCOM().fparm(kFirstPotential + n, s);
      if (std::fabs(coef[n]) > kZero) any = true;
    }
    if (!any) continue;
    double values[5];
    for (int n = 0; n < 5; ++n) values[n] = ORDPRM()(n + 1, s);
    kernel::ORDRPR(coef, values);
    for (int n = 0; n < 5; ++n) ORDPRM()(n + 1, s) = values[n];
    kernel::put_line(lu, "");
    kernel::put_line(lu, fmt::X(10) + "Order parameters for site" + fmt::I(s, 2) + ":");
    for (int n = 0; n < 5; ++n)
      if (std::fabs(coef[n]) > kZero)
        kernel::put_line(lu, fmt::X(15) + "<D" + kOrderName[n] +
                                 "> =  " + fmt::F(ORDPRM()(n + 1, s), 10, 4) + " +/- ");
  }
}

}  // namespace stats
