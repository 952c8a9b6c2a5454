// The matrix build against a plain reference: every pair of basis elements, every symmetry
// combination through ISYM, the potential integral summed term by term with W3J, LIOUV
// without its spin tables; nothing skipped. MATRLL and PMATRL visit only the pairs whose
// labels can couple, share the orientational factors between pairs and read memoised 3-j
// symbols and spin tables, so the stored matrix must come out bit for bit the same as this
// loop's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/matrll.h"
#include "kernel/matrll_testutil.h"
#include "kernel/profile.h"
#include "kernel/scmat.h"
#include "kernel/specfun.h"
#include "kernel/srls.h"
#include "kernel/workspace_testutil.h"

namespace kernel {
namespace {

using sletest::nitroxide;
using sletest::prepare;

// The stored form of one matrix: the diagonal, and per row the columns and values of the
// imaginary and the real off-diagonal parts in storage order.
struct Stored {
  std::vector<double> diag;  // re, im of each row
  std::vector<int> im_start, re_start;
  std::vector<int> im_col, re_col;
  std::vector<double> im_val, re_val;
};

Stored from_scmat(int n) {
  const ScmatRecord& m = TWS().SCMAT;
  Stored s;
  for (int i = 1; i <= n; ++i) s.diag.push_back(m.zdiag(1, i)), s.diag.push_back(m.zdiag(2, i));
  for (int i = 1; i <= n + 1; ++i) s.im_start.push_back(m.jzmat(i));
  for (int i = 1; i <= n + 1; ++i) s.re_start.push_back(m.kzmat(i));
  for (int k = 1; k < m.jzmat(n + 1); ++k) s.im_col.push_back(m.izmat(k));
  for (int k = 1; k < m.jzmat(n + 1); ++k) s.im_val.push_back(m.zmat(k));
  for (int k = 1; k < m.kzmat(n + 1); ++k) s.re_col.push_back(m.izmat(m.mxel() + 1 - k));
  for (int k = 1; k < m.kzmat(n + 1); ++k) s.re_val.push_back(m.zmat(m.mxel() + 1 - k));
  return s;
}

void load(const BasisElement& r, const BasisElement& c) {
  TWS().IGAMM = {r.l1, r.m1, r.k1, r.j1, r.n1, r.i1, c.l1, c.m1, c.k1, c.j1, c.n1, c.i1};
  TWS().ILIOU = {r.ps1, r.qs1, r.pi1, r.qi1, c.ps1, c.qs1, c.pi1, c.qi1};
}

// Normalisation of a symmetrised element: 0.707106781 (the nine-digit value the program uses
// for 1/sqrt2) for each of its three symmetry pairs, 0.5 for a pair that collapses to one
// function (K = 0, I = 0, M = N = pI = 0).
double norm(const BasisElement& e) {
  const double h = 0.5, r = 0.707106781;
  return (e.k1 == 0 ? h : r) * (e.i1 == 0 ? h : r) *
         ((e.m1 == 0 && e.n1 == 0 && e.pi1 == 0) ? h : r);
}

// The potential integral of the working labels (TWS().IGAMS) as the plain sum over the f-expansion:
// every term whose projection changes match the pair, its rank-J parity even, with W3J
// called for each factor.
double reference_gamma() {
  const Igams& g = TWS().IGAMS;
  const Idxpot1& x = TWS().IDXPOT1;
  const int dm = g.mm1 - g.mm2, dk = g.kk1 - g.kk2, dn = g.nn1 - g.nn2, di = g.ii1 - g.ii2;
  const int r = x.mxpl;  // no term changes a projection by more
  if (dn + dm != 0 || std::abs(dm) > r || std::abs(dk) > r || std::abs(di) > r) return 0.0;
  double sum = 0.0;
  for (int t = 1; t <= x.idfx; ++t) {
    if (x.mf(t) != dm || x.kf(t) != dk || x.if_(t) != di) continue;
    const int lf = x.lf(t), jf = x.jf(t);
    if ((jf + g.jj1 + g.jj2) & 1) continue;
    sum += std::sqrt(double(2 * g.ll1 + 1) * (2 * lf + 1) * (2 * g.ll2 + 1)) *
           std::sqrt(double(2 * g.jj1 + 1) * (2 * jf + 1) * (2 * g.jj2 + 1)) *
           W3J(g.ll1, lf, g.ll2, g.mm1, -dm, -g.mm2) * W3J(g.ll1, lf, g.ll2, g.kk1, -dk, -g.kk2) *
           W3J(g.jj1, jf, g.jj2, g.nn1, -dn, -g.nn2) * W3J(g.jj1, jf, g.jj2, g.ii1, -di, -g.ii2) *
           IPAR(g.kk1 + g.mm1 + g.nn1 + g.ii1) * TWS().CDXPOT1.cf(t) / 78.95683520871486;  // 8 pi^2
  }
  return TWS().CDXPOT1.cmax * sum;
}

// The reference build on the expansion MATRLL left (TWS().SRLSPRM, the f-expansion), with LIOUV
// computing every element directly instead of reading the spin tables.
Stored reference(const std::vector<BasisElement>& b) {
  const bool tables = TWS().ISTOR1.valid;
  TWS().ISTOR1.valid = false;
  const int n = static_cast<int>(b.size());
  const SrlsParams& p = TWS().SRLSPRM;
  Stored s;
  s.diag.assign(2 * n, 0.0);
  for (int i = 0; i < n; ++i) {
    const BasisElement& er = b[i];
    s.im_start.push_back(static_cast<int>(s.im_col.size()) + 1);
    s.re_start.push_back(static_cast<int>(s.re_col.size()) + 1);
    const int jkr = er.k1 == 0 ? IPAR(er.l1) : 1, jir = er.i1 == 0 ? IPAR(er.j1) : 1;
    for (int j = i; j < n; ++j) {
      const BasisElement& ec = b[j];
      const int jkc = ec.k1 == 0 ? IPAR(ec.l1) : 1, jic = ec.i1 == 0 ? IPAR(ec.j1) : 1;
      const double ph_k = jkc * IPAR(ec.l1 + ec.k1), ph_i = jic * IPAR(ec.j1 + ec.i1);
      const double ph_m = ec.im1 * IPAR(ec.j1 + ec.l1 + ec.m1 + ec.n1);
      const double phase[9] = {
          0, 1, ph_k, ph_i, ph_k * ph_i, ph_m, ph_m * ph_k, ph_m * ph_i, ph_m * ph_k * ph_i};
      const double nrm = norm(er) * norm(ec);
      const bool pair_ok = jkr == jkc && jir == jic && er.im1 == ec.im1;
      load(er, ec);
      double re = 0.0, im = 0.0;
      if (er == ec && jkr == jkc && jir == jic) {
        const double l = er.l1, k = er.k1, jj = er.j1, ii = er.i1;
        re = p.drt * l * (l + 1) + (p.dpt - p.drt) * k * k + p.d0rt * jj * (jj + 1) +
             (p.d0pt - p.d0rt) * ii * ii;
      }
      // The potential does not act on the spin labels; pI enters through its symmetrised pair.
      if (TWS().IDXPOT1.idfx > 0 && pair_ok && std::abs(er.pi1) == std::abs(ec.pi1) &&
          er.qi1 == ec.qi1 && er.ps1 == ec.ps1 && er.qs1 == ec.qs1) {
        const int pp = er.pi1 * ec.pi1;
        double sum = 0.0;
        for (int c = pp < 0 ? 5 : 1; c <= (pp > 0 ? 4 : 8); ++c) {
          ISYM(TWS(), 1, c);
          sum += phase[c] * reference_gamma();
        }
        re += (1 + jir * jic) * (1 + jkr * jkc) * (1 + er.im1 * ec.im1) * nrm * sum;
      }
      if (pair_ok) {
        double sum = 0.0;
        for (int c = 1; c <= 8; ++c) {
          ISYM(TWS(), 1, c);
          double v;
          LIOUV(TWS(), v);
          sum += phase[c] * v;
        }
        im = (1 + jir * jic) * (1 + er.im1 * ec.im1) * (1 + jkr * jkc) * nrm * sum;
      }
      if (j == i) {
        s.diag[2 * i] = re;
        s.diag[2 * i + 1] = -im;
        continue;
      }
      if (std::abs(im) > 3e-15) s.im_col.push_back(j + 1), s.im_val.push_back(-im);
      if (std::abs(re) > 3e-15) s.re_col.push_back(j + 1), s.re_val.push_back(re);
    }
  }
  s.im_start.push_back(static_cast<int>(s.im_col.size()) + 1);
  s.re_start.push_back(static_cast<int>(s.re_col.size()) + 1);
  TWS().ISTOR1.valid = tables;
  return s;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_same(const Stored& got, const Stored& want, const std::string& what) {
  EXPECT_TRUE(same_bits(got.diag, want.diag)) << what << ": diagonal";
  EXPECT_EQ(got.im_start, want.im_start) << what << ": rows of the imaginary parts";
  EXPECT_EQ(got.re_start, want.re_start) << what << ": rows of the real parts";
  EXPECT_EQ(got.im_col, want.im_col) << what << ": columns of the imaginary parts";
  EXPECT_EQ(got.re_col, want.re_col) << what << ": columns of the real parts";
  EXPECT_TRUE(same_bits(got.im_val, want.im_val)) << what << ": imaginary parts";
  EXPECT_TRUE(same_bits(got.re_val, want.re_val)) << what << ": real parts";
}

// How the basis handed to the build is derived from the generated one.
enum class Shape { Full, Pruned, Reversed, Odd };

struct Case {
  const char* what;
  Shape shape;
  bool real_parts;  // the case has stored real off-diagonal parts
  void (*set)(EprPrm&);
};

const Case kCases[] = {
    {"free diffusion, director along the field", Shape::Full, false, [](EprPrm&) {}},
    {"probe ordering a20, a22, tilted director, axial rates", Shape::Full, true,
     [](EprPrm& p) {
       p.a20 = 1.5, p.a22 = 0.6, p.psi = 30, p.rz = 8.5;
       p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 2;
     }},
    {"a40, a42 and a tilted diffusion frame", Shape::Full, true,
     [](EprPrm& p) {
       p.a20 = 1.0, p.a40 = 0.5, p.a42 = 0.3, p.betad = 25, p.psi = 60;
       p.lemx = 6, p.lomx = 3, p.kmx = 4, p.mmx = 1;
     }},
    {"c20, c40, tilted magnetic frame, I = 1/2", Shape::Full, false,
     [](EprPrm& p) {
       p.c20 = 1.0, p.c40 = 0.5, p.betam = 20, p.psi = 90, p.in2 = 1, p.ipnmx = 1;
       p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 2;
     }},
    {"no nucleus, tilted director", Shape::Full, true,
     [](EprPrm& p) { p.a20 = 2, p.in2 = 0, p.ipnmx = 0, p.psi = 20, p.lemx = 10, p.lomx = 9; }},
    {"cage functions with b20 and c20", Shape::Full, true,
     [](EprPrm& p) {
       p.c20 = 1.2, p.b20 = 1, p.dx = p.dy = p.dz = 7.5;
       p.lemx = 4, p.lomx = 3, p.kmx = 2, p.mmx = 2, p.jmx = 2, p.nmx = 2;
     }},
    {"b10, c22 in a tilted coupling frame, I != 0, tilted director", Shape::Full, true,
     [](EprPrm& p) {
       p.c20 = 1.0, p.c22 = 0.4, p.bag = 30, p.b10 = 0.5, p.b20 = 0.6, p.psi = 30;
       p.dx = p.dy = 7.5, p.dz = 7.8;
       p.lemx = 4, p.lomx = 1, p.kmx = 2, p.mmx = 1, p.ipnmx = 1, p.jmx = 2, p.nmx = 1, p.imx = 1;
     }},
    {"pruned basis", Shape::Pruned, true,
     [](EprPrm& p) { p.a20 = 1.5, p.psi = 40, p.lemx = 6, p.lomx = 5, p.kmx = 4, p.mmx = 2; }},
    {"reversed basis with cage functions", Shape::Reversed, true,
     [](EprPrm& p) {
       p.c20 = 1.2, p.b20 = 1, p.b10 = 0.4, p.psi = 30, p.dx = p.dy = p.dz = 7.5;
       p.lemx = 4, p.lomx = 1, p.kmx = 2, p.mmx = 1, p.ipnmx = 1, p.jmx = 2, p.nmx = 1;
     }},
    {"repeated elements and spin states outside the tables", Shape::Odd, true,
     [](EprPrm& p) { p.a20 = 1.5, p.psi = 30, p.lemx = 6, p.lomx = 5, p.kmx = 2, p.mmx = 2; }},
};

std::vector<BasisElement> basis_for(Shape shape) {
  std::vector<BasisElement> b(TWS().DATA_BASIS.data(), TWS().DATA_BASIS.data() + TWS().EPRPRM.ndim);
  std::vector<BasisElement> out;
  switch (shape) {
    case Shape::Full:
      return b;
    case Shape::Pruned:
      for (size_t i = 0; i < b.size(); ++i)
        if (i % 3 != 1) out.push_back(b[i]);
      return out;
    case Shape::Reversed:
      return std::vector<BasisElement>(b.rbegin(), b.rend());
    case Shape::Odd:
      for (size_t i = 0; i < b.size(); ++i) {
        out.push_back(b[i]);
        if (i % 5 == 0) out.push_back(b[i]);
        if (i % 7 == 0) {
          BasisElement e = b[i];
          e.ps1 = 0;  // the high-field tables hold pS = 1 only
          out.push_back(e);
        }
      }
      return out;
  }
  return b;
}

TEST(MatrllReference, StoredMatrixEqualsThePlainPairLoop) {
  set_profile(Program::Kivo);
  TWS().SCMAT.reserve(4000, 2000000);
  for (const Case& c : kCases) {
    EprPrm p = nitroxide();
    c.set(p);
    (void)prepare(p);
    const std::vector<BasisElement> b = basis_for(c.shape);
    const int n = static_cast<int>(b.size());
    int ierr = -1;
    if (c.shape == Shape::Full) {
      MATRLL(TWS(), ierr);
    } else {
      PMATRL(TWS(), View1<const BasisElement>(b.data(), n), ierr);
    }
    ASSERT_EQ(ierr, 0) << c.what;
    ASSERT_EQ(TWS().SCMAT.ndim, n) << c.what;
    const Stored got = from_scmat(n);
    EXPECT_EQ(TWS().EPRPRM.nelim, static_cast<int>(got.im_col.size())) << c.what;
    EXPECT_EQ(TWS().EPRPRM.nelre, static_cast<int>(got.re_col.size())) << c.what;
    EXPECT_EQ(TWS().EPRPRM.neltot, TWS().EPRPRM.nelim + TWS().EPRPRM.nelre) << c.what;
    const Stored want = reference(b);

    EXPECT_GT(want.im_col.size(), 0u) << c.what;
    EXPECT_EQ(want.re_col.size() > 0, c.real_parts) << c.what;
    expect_same(got, want, c.what);
  }
}

// GAMMA against the plain term sum over a sweep of labels wide enough (ranks up to 8, L up to
// 18, thousands of distinct 3-j symbols) that the memo of 3-j symbols must replace entries.
TEST(MatrllReference, GammaEqualsThePlainTermSum) {
  set_profile(Program::Kivo);
  TWS().SRLSPRM = SrlsParams();
  SrlsParams& p = TWS().SRLSPRM;
  p.a20 = 1.2, p.a22 = 0.4, p.a40 = 0.6, p.b20 = 0.7, p.c20 = 0.9, p.c42 = 0.3, p.bag = 25;
  p.drt = 1.0, p.dpt = 1.5, p.d0rt = 0.8, p.d0pt = 0.9;
  ASSERT_EQ(INTFC(TWS()), SrlsStatus::Ok);
  ASSERT_EQ(CFPOT(TWS()), SrlsStatus::Ok);
  ASSERT_EQ(TWS().IDXPOT1.mxpl, 8);
  int compared = 0, nonzero = 0;
  Igams& g = TWS().IGAMS;
  for (int l1 = 0; l1 <= 10; ++l1)
    for (int l2 = l1; l2 <= l1 + 8; l2 += 2)
      for (int m1 = -std::min(l1, 2); m1 <= std::min(l1, 2); ++m1)
        for (int dm = -2; dm <= 2; ++dm)
          for (int k1 = 0; k1 <= std::min(l1, 2); k1 += 2)
            for (int dk = -2; dk <= 2; dk += 2)
              for (int j2 = 0; j2 <= 2; j2 += 2) {
                const int m2 = m1 - dm, k2 = k1 - dk, n2 = dm;
                if (std::abs(m2) > l2 || std::abs(k2) > l2 || std::abs(n2) > j2) continue;
                g = {l1, m1, k1, 2, 0, 0, l2, m2, k2, j2, n2, 0};
                double c = -1;
                GAMMA(TWS(), c);
                const double want = reference_gamma();
                ASSERT_EQ(std::memcmp(&c, &want, sizeof c), 0)
                    << l1 << " " << m1 << " " << k1 << " / " << l2 << " " << m2 << " " << k2 << " "
                    << j2 << ": " << c << " " << want;
                ++compared;
                if (c != 0.0) ++nonzero;
              }
  EXPECT_GT(compared, 2000);
  EXPECT_GT(nonzero, 500);
}

}  // namespace
}  // namespace kernel
