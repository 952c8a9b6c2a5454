// The public interface: sessions independent of each other, the full reset, spectra equal to
// those kivo itself writes, a fit of a synthetic spectrum with kivo's own report, and the
// messages of refused calls.
#include "api/kivo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/engine.h"
#include "kernel/golden_testutil.h"
#include "kernel/workspace.h"

namespace {

namespace fs = std::filesystem;
using kernel::testutil::read_columns;
using kernel::testutil::slurp;
using kernel::testutil::spit;

constexpr int kPoints = 128;
const kivo::Sweep kSweep{3400.0, 100.0, kPoints, true};

// A line as the interpreter prints it: its 80 columns.
std::string interp_line(std::string s) {
  s.resize(80, ' ');
  return s;
}

// A nitroxide in slow motion with a small basis, as LET lines of kivo: the same text drives
// the kivo program and the interface (whose set() calls are checked against it below).
std::string nitroxide_commands(double rbar, double gib0) {
  std::ostringstream s;
  s.precision(17);
  s << "let in2 = 2\n"
    << "let gxx gyy gzz = 2.0089 2.0061 2.0027\n"
    << "let axx ayy azz = 6 6 36\n"
    << "let rbar n nxy = " << rbar << " 0 0\n"
    << "let gib0 = " << gib0 << "\n"
    << "let lemx lomx kmx mmx ipnmx = 6 5 2 2 2\n"
    << "let jmx nmx imx nort = 0 0 0 1\n"
    << "let cgtol shiftr = 1e-5 1.0\n";
  return s.str();
}

void nitroxide(kivo::Kivo& k, double rbar, double gib0, int site = 0) {
  const std::pair<const char*, double> values[] = {
      {"in2", 2},  {"gxx", 2.0089}, {"gyy", 2.0061}, {"gzz", 2.0027}, {"axx", 6},     {"ayy", 6},
      {"azz", 36}, {"rbar", rbar},  {"n", 0},        {"nxy", 0},      {"gib0", gib0}, {"lemx", 6},
      {"lomx", 5}, {"kmx", 2},      {"mmx", 2},      {"ipnmx", 2},    {"jmx", 0},     {"nmx", 0},
      {"imx", 0},  {"nort", 1},     {"cgtol", 1e-5}, {"shiftr", 1.0}};
  for (const auto& [name, v] : values) ASSERT_TRUE(k.set(name, v, site).ok()) << name;
}

std::vector<double> spectrum(kivo::Kivo& k, std::span<const double> weights = {}) {
  std::vector<double> out(kPoints);
  const kivo::Status st = k.spectrum(kSweep, out, weights);
  EXPECT_TRUE(st.ok()) << st.text << k.output();
  return out;
}

double peak(const std::vector<double>& v) {
  double p = 0.0;
  for (double x : v) p = std::max(p, std::fabs(x));
  return p;
}

// Runs the kivo program in dir on the given input; returns its standard output.
std::string run_kivo(const fs::path& dir, const std::string& input) {
  spit(dir / "session.in", input);
  const fs::path bin = fs::path(KIVO_BINARY_DIR) / "bin" / "kivo";
  const std::string cmd = "cd '" + dir.string() + "' && timeout 120 '" + bin.string() +
                          "' < session.in > stdout.txt 2> stderr.txt";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << input;
  EXPECT_EQ(slurp(dir / "stderr.txt"), "");
  return slurp(dir / "stdout.txt");
}

fs::path scratch(const std::string& name) {
  const fs::path d = fs::current_path() / name;
  fs::create_directories(d);
  return d;
}

// The "NAME = value +/- uncertainty" lines of the last final-parameter report in text.
std::map<std::string, std::pair<double, double>> final_parameters(const std::string& text) {
  std::map<std::string, std::pair<double, double>> m;
  const std::size_t at = text.rfind("*** Final Parameters ***");
  if (at == std::string::npos) return m;
  static const std::regex line(R"(^ +(\S+) += +(\S+) +\+/- +(\S+))");
  std::istringstream in(text.substr(at));
  for (std::string l; std::getline(in, l);) {
    std::smatch g;
    if (std::regex_search(l, g, line)) m[g[1]] = {std::stod(g[2]), std::stod(g[3])};
  }
  return m;
}

// Two sessions with different parameters, their calls interleaved, give what each gives alone,
// bit for bit, though each reuses the matrices it stored: the kernel's store goes with the
// session. Variables and data of one are not seen by the other.
TEST(KivoApi, TwoSessionsSideBySideAreIndependent) {
  std::vector<double> alone_a, alone_b;
  {
    kivo::Kivo a;
    nitroxide(a, 7.5, 0.5);
    alone_a = spectrum(a);
  }
  {
    kivo::Kivo b;
    nitroxide(b, 8.3, 1.0);
    alone_b = spectrum(b);
  }
  double diff = 0.0;
  for (int j = 0; j < kPoints; ++j) diff = std::max(diff, std::fabs(alone_a[j] - alone_b[j]));
  ASSERT_GT(diff, 0.1 * peak(alone_a));  // the two parameter sets give different spectra

  kivo::Kivo a, b;
  nitroxide(a, 7.5, 0.5);
  nitroxide(b, 8.3, 1.0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(spectrum(a), alone_a) << round;
    EXPECT_EQ(spectrum(b), alone_b) << round;
  }
  ASSERT_TRUE(a.vary("rbar").ok());
  ASSERT_TRUE(a.load_data(std::vector<double>{3350, 3450}, std::vector<double>{0, 1}, "two").ok());
  EXPECT_EQ(a.spectra_loaded(), 1);
  EXPECT_EQ(b.spectra_loaded(), 0);
  ASSERT_TRUE(b.command("status").ok());
  EXPECT_EQ(b.output().find("RBAR"), std::string::npos) << b.output();
  EXPECT_EQ(spectrum(b), alone_b);
}

// Fits in two sessions, one after the other, end as each ends alone: values, uncertainties,
// correlations and counts.
TEST(KivoApi, FitsInTwoSessionsEndAsAlone) {
  std::vector<double> field(kPoints);
  for (int j = 0; j < kPoints; ++j) field[j] = 3350.0 + j * 100.0 / (kPoints - 1);
  // Session of a spectrum calculated at (rbar, gib0), fitted from displaced values.
  auto prepare = [&](kivo::Kivo& k, double rbar, double gib0) {
    nitroxide(k, rbar, gib0);
    std::vector<double> data = spectrum(k);
    std::mt19937 gen(5);
    std::normal_distribution<double> gauss(0.0, 0.01 * peak(data));
    for (double& d : data) d += gauss(gen);
    ASSERT_TRUE(k.load_data(field, data, "d", "NOSHIFT").ok()) << k.output();
    ASSERT_TRUE(k.set("rbar", rbar + 0.2).ok());
    ASSERT_TRUE(k.set("gib0", gib0 + 0.2).ok());
    ASSERT_TRUE(k.vary("rbar").ok());
    ASSERT_TRUE(k.vary("gib0").ok());
  };
  auto same = [](const kivo::FitResult& x, const kivo::FitResult& y) {
    EXPECT_EQ(x.values, y.values);
    EXPECT_EQ(x.uncertainties, y.uncertainties);
    EXPECT_EQ(x.correlation, y.correlation);
    EXPECT_EQ(x.evaluations, y.evaluations);
    EXPECT_EQ(x.reduced_chisq, y.reduced_chisq);
  };
  kivo::FitResult alone_a, alone_b, ra, rb;
  {
    kivo::Kivo k;
    prepare(k, 7.5, 0.5);
    ASSERT_TRUE(k.fit("MAXITR 20").ok()) << k.output();
    ASSERT_TRUE(k.result(alone_a).ok());
  }
  {
    kivo::Kivo k;
    prepare(k, 8.3, 1.0);
    ASSERT_TRUE(k.fit("MAXITR 20").ok()) << k.output();
    ASSERT_TRUE(k.result(alone_b).ok());
  }
  ASSERT_NE(alone_a.values, alone_b.values);
  kivo::Kivo a, b;
  prepare(a, 7.5, 0.5);
  prepare(b, 8.3, 1.0);
  ASSERT_TRUE(a.fit("MAXITR 20").ok());
  ASSERT_TRUE(b.fit("MAXITR 20").ok());
  ASSERT_TRUE(a.result(ra).ok());
  ASSERT_TRUE(b.result(rb).ok());
  same(ra, alone_a);
  same(rb, alone_b);
}

// Sessions used from two threads at once: their calls are carried out one at a time, and each
// gets what it gets alone.
TEST(KivoApi, SessionsOnTwoThreadsGetTheirOwnResults) {
  const double rbars[2] = {7.5, 8.3};
  std::vector<double> alone[2];
  for (int t = 0; t < 2; ++t) {
    kivo::Kivo k;
    nitroxide(k, rbars[t], 0.5);
    alone[t] = spectrum(k);
  }
  std::vector<double> got[2][3];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      kivo::Kivo k;
      nitroxide(k, rbars[t], 0.5);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(k.set("gib0", 0.5 + 0.1 * i).ok());
        got[t][i] = spectrum(k);
      }
      ASSERT_TRUE(k.set("gib0", 0.5).ok());
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(got[t][0], alone[t]) << t;
    EXPECT_NE(got[t][1], alone[t]) << t;
  }
}

// reset() puts every record back to the start: a LET value, a truncation, the sites, the data,
// the variables and the fit.
TEST(KivoApi, ResetRestoresTheStartState) {
  kivo::Kivo fresh;
  double lemx0 = 0, rbar0 = -1;
  ASSERT_TRUE(fresh.get("lemx", lemx0).ok());
  ASSERT_TRUE(fresh.get("rbar", rbar0).ok());
  EXPECT_EQ(lemx0, 10.0);  // the start truncation
  EXPECT_EQ(rbar0, 0.0);

  kivo::Kivo k;
  nitroxide(k, 7.5, 0.5);
  const std::vector<double> truth = spectrum(k);
  ASSERT_TRUE(k.load_data(std::vector<double>(), std::vector<double>(), "x").code ==
              kivo::kBadValue);
  std::vector<double> field(kPoints);
  for (int j = 0; j < kPoints; ++j) field[j] = 3350.0 + j * 100.0 / (kPoints - 1);
  ASSERT_TRUE(k.load_data(field, truth, "truth", "NOSHIFT").ok()) << k.output();
  ASSERT_TRUE(k.set("rbar", 7.6, 1).ok());
  ASSERT_TRUE(k.vary("rbar", 1).ok());
  ASSERT_TRUE(k.fit("MAXITR 30").ok()) << k.output();
  kivo::FitResult r;
  ASSERT_TRUE(k.result(r).ok());

  k.reset();
  double v = -1;
  ASSERT_TRUE(k.get("lemx", v).ok());
  EXPECT_EQ(v, lemx0);
  ASSERT_TRUE(k.get("rbar", v).ok());
  EXPECT_EQ(v, rbar0);
  EXPECT_EQ(k.spectra_loaded(), 0);
  EXPECT_EQ(k.sites(), 1);
  const kivo::Status st = k.result(r);
  EXPECT_EQ(st.code, kivo::kNoResult);
  EXPECT_NE(st.text.find("No fit has been made"), std::string::npos) << st.text;
  k.clear_output();
  ASSERT_TRUE(k.command("correlation").ok());
  EXPECT_NE(k.output().find("No fit has been made"), std::string::npos) << k.output();
  // The same parameters again give the same spectrum as before the reset.
  nitroxide(k, 7.5, 0.5);
  EXPECT_EQ(spectrum(k), truth);
}

// The spectrum of the interface is the one kivo writes (WRITE, seven significant digits) after
// the same parameters given as LET commands, on the field axis of the sweep; LET through
// command() and the named set() calls give the same spectrum bit for bit.
TEST(KivoApi, SpectrumEqualsTheOneKivoWrites) {
  kivo::Kivo k;
  nitroxide(k, 7.5, 0.5);
  const std::vector<double> api = spectrum(k);

  const fs::path dir = scratch("write");
  run_kivo(dir, nitroxide_commands(7.5, 0.5) +
                    "let b0 = 3400\nlet range = 100\nlet nfield = 128\nfit\nwrite calc.txt\n");
  const auto cols = read_columns(dir / "calc.txt");
  ASSERT_EQ(cols.size(), 2u);
  ASSERT_EQ(cols[1].size(), static_cast<std::size_t>(kPoints));
  const double p = peak(api);
  ASSERT_GT(p, 0.0);
  for (int j = 0; j < kPoints; ++j) {
    EXPECT_NEAR(cols[0][j], 3350.0 + j * 100.0 / (kPoints - 1), 1e-3) << j;
    EXPECT_NEAR(cols[1][j], api[j], 1e-6 * p) << j;
  }

  kivo::Kivo typed;
  ASSERT_TRUE(typed.command(nitroxide_commands(7.5, 0.5)).ok()) << typed.output();
  EXPECT_EQ(spectrum(typed), api);
}

// The diffusion models the parameters can name beside Brownian rotation are kept but not
// calculated: the spectrum is the Brownian one, bit for bit, and the calculation says so once.
TEST(KivoApi, ModelsTheCalculationDoesNotDoAreSaid) {
  kivo::Kivo plain;
  nitroxide(plain, 7.5, 0.5);
  const std::vector<double> brownian = spectrum(plain);
  EXPECT_EQ(plain.output().find("not calculated"), std::string::npos) << plain.output();
  struct Case {
    const char* commands;
    const char* notice;  // nullptr: none
  };
  for (const Case& c :
       {Case{"let ipdf = nonbrownian\nlet ml = free\nlet pml = 1\n",
             "Site 1: non-Brownian diffusion (IPDF = 1, ML MXY MZZ, PML PMXY PMZZ): not calculated "
             "(the calculation is of Brownian rotational diffusion without nuclear Zeeman term)"},
        Case{"let ist = 1\nlet djf = 8\n", "Site 1: discrete jumps (IST): not calculated"},
        Case{"let gamman = 1e-3\nlet ist = 2\n",
             "Site 1: discrete jumps (IST), the nuclear Zeeman term (GAMMAN): not calculated"},
        Case{"let pml = 1\n", nullptr}}) {
    SCOPED_TRACE(c.commands);
    kivo::Kivo k;
    nitroxide(k, 7.5, 0.5);
    ASSERT_TRUE(k.command(c.commands).ok()) << k.output();
    EXPECT_EQ(spectrum(k), brownian);
    EXPECT_EQ(spectrum(k), brownian);
    const std::string out = k.output();
    if (c.notice) {
      const std::size_t at = out.find(c.notice);
      EXPECT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.find(c.notice, at + 1), std::string::npos) << "said once: " << out;
    } else {
      EXPECT_EQ(out.find("not calculated"), std::string::npos) << out;
    }
  }
}

// Several sites: the spectrum with weights is the weighted sum of the sites' spectra alone
// (a site alone: weight 1 for it, 0 for the other), and the scaled components of the result
// are the weighted single-site spectra.
TEST(KivoApi, SitesAddWithTheirWeights) {
  kivo::Kivo k;
  ASSERT_TRUE(k.set_sites(2).ok()) << k.output();
  nitroxide(k, 7.5, 0.5, 1);
  nitroxide(k, 8.5, 0.5, 2);
  const std::vector<double> one = spectrum(k, std::vector<double>{1.0, 0.0});
  const std::vector<double> two = spectrum(k, std::vector<double>{0.0, 1.0});
  const std::vector<double> mix = spectrum(k, std::vector<double>{0.3, 0.7});
  const double p = peak(mix);
  for (int j = 0; j < kPoints; ++j) EXPECT_NEAR(mix[j], 0.3 * one[j] + 0.7 * two[j], 1e-12 * p);
  std::vector<double> c1, c2, total;
  ASSERT_TRUE(k.component(1, 1, c1).ok());
  ASSERT_TRUE(k.component(1, 2, c2).ok());
  ASSERT_TRUE(k.calculated(1, total).ok());
  for (int j = 0; j < kPoints; ++j) {
    EXPECT_NEAR(c1[j], 0.3 * one[j], 1e-12 * p);
    EXPECT_NEAR(c2[j], 0.7 * two[j], 1e-12 * p);
    EXPECT_NEAR(total[j], c1[j] + c2[j], 1e-12 * p);
  }
  // The first derivative has the shape of the absorption's central differences on a grid fine
  // against the line widths (the two are normalised each in its own way: compared after the
  // least-squares factor between them).
  const int n = 1024;
  const std::vector<double> w = {0.3, 0.7};
  std::vector<double> deriv(n), absorption(n), slope(n, 0.0);
  ASSERT_TRUE(k.spectrum({kSweep.b0, kSweep.range, n, true}, deriv, w).ok());
  ASSERT_TRUE(k.spectrum({kSweep.b0, kSweep.range, n, false}, absorption, w).ok());
  for (int j = 1; j + 1 < n; ++j) slope[j] = (absorption[j + 1] - absorption[j - 1]) / 2.0;
  double num = 0.0, den = 0.0;
  for (int j = 0; j < n; ++j) {
    num += slope[j] * deriv[j];
    den += slope[j] * slope[j];
  }
  ASSERT_GT(den, 0.0);
  const double f = num / den;
  const double pd = peak(deriv);
  double worst = 0.0;
  for (int j = 1; j + 1 < n; ++j) worst = std::max(worst, std::fabs(f * slope[j] - deriv[j]));
  EXPECT_LT(worst, 0.01 * pd);
}

// A fit of a synthetic spectrum with seeded noise recovers the true values within their
// uncertainties, and values and uncertainties are those of kivo's report: the session's own
// and that of the kivo program fitting the same data file with the same commands.
TEST(KivoApi, FitRecoversKnownValuesWithKivosUncertainties) {
  const double rbar = 7.5, gib0 = 0.5;
  std::vector<double> field(kPoints), data;
  for (int j = 0; j < kPoints; ++j) field[j] = 3350.0 + j * 100.0 / (kPoints - 1);
  {
    kivo::Kivo truth;
    nitroxide(truth, rbar, gib0);
    data = spectrum(truth);
  }
  const double noise = 0.01 * peak(data);
  std::mt19937 gen(11);
  std::normal_distribution<double> gauss(0.0, noise);
  for (double& d : data) d += gauss(gen);

  kivo::Kivo k;
  nitroxide(k, 7.8, 0.8);
  ASSERT_TRUE(k.set("b0", 3400.0).ok());
  ASSERT_TRUE(k.load_data(field, data, "synth", "NOSHIFT").ok()) << k.output();
  ASSERT_TRUE(k.vary("rbar").ok()) << k.output();
  ASSERT_TRUE(k.vary("gib0").ok()) << k.output();
  k.clear_output();
  const kivo::Status st = k.fit("MAXITR 30");
  ASSERT_TRUE(st.ok()) << st.text << k.output();
  kivo::FitResult r;
  ASSERT_TRUE(k.result(r).ok());
  ASSERT_TRUE(r.converged) << r.termination;
  ASSERT_EQ(r.variables, 2);
  ASSERT_EQ(r.names, (std::vector<std::string>{"GIB0", "RBAR", "SPCTRM1"}));
  EXPECT_NEAR(r.values[1], rbar, 3 * r.uncertainties[1]);
  EXPECT_NEAR(r.values[0], gib0, 3 * r.uncertainties[0]);
  EXPECT_LT(r.uncertainties[1], 0.05);
  EXPECT_GT(r.uncertainties[1], 0.0);
  EXPECT_NEAR(r.reduced_chisq, 1.0, 0.5);  // noise estimated from the end points
  EXPECT_GT(r.iterations, 0);
  ASSERT_EQ(r.correlation.size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.correlation[4 * i], 1.0, 1e-12);
  EXPECT_EQ(r.correlation[1], r.correlation[3]);

  const auto own = final_parameters(k.output());
  ASSERT_EQ(own.size(), 3u) << k.output();
  for (int j = 0; j < 3; ++j) {
    const auto& [v, u] = own.at(r.names[j]);
    EXPECT_NEAR(v, r.values[j], 1e-6 * std::fabs(r.values[j])) << r.names[j];
    EXPECT_NEAR(u, r.uncertainties[j], 1e-6 * r.uncertainties[j]) << r.names[j];
  }

  const fs::path dir = scratch("fit");
  {
    std::string text;
    char buf[80];
    for (int j = 0; j < kPoints; ++j) {
      std::snprintf(buf, sizeof buf, "%.17g %.17g\n", field[j], data[j]);
      text += buf;
    }
    spit(dir / "synth.dat", text);
  }
  const std::string out =
      run_kivo(dir, nitroxide_commands(7.8, 0.8) +
                        "let b0 = 3400\ndata synth noshift\nvary rbar\nvary gib0\nfit maxitr 30\n");
  const auto theirs = final_parameters(out);
  ASSERT_EQ(theirs.size(), 3u) << out;
  for (int j = 0; j < 3; ++j) {
    const auto& [v, u] = theirs.at(r.names[j]);
    EXPECT_NEAR(v, r.values[j], 1e-6 * std::fabs(r.values[j])) << r.names[j];
    EXPECT_NEAR(u, r.uncertainties[j], 1e-6 * r.uncertainties[j]) << r.names[j];
  }

  // The residual is the data less the calculated spectrum.
  std::vector<double> calc, res;
  ASSERT_TRUE(k.calculated(1, calc).ok());
  ASSERT_TRUE(k.residual(1, res).ok());
  for (int j = 0; j < kPoints; ++j) EXPECT_NEAR(res[j], data[j] - calc[j], 1e-12 * peak(data));
}

// Refused calls return their code and the interpreter's message; nothing is changed by them.
TEST(KivoApi, ErrorsComeBackWithTheirMessages) {
  kivo::Kivo k;
  struct Case {
    kivo::Status st;
    int code;
    std::string text;
  };
  std::vector<double> out(kPoints);
  const Case cases[] = {
      {k.set("nosuch", 1.0), kivo::kUnknownName, "'NOSUCH' is not a parameter"},
      {k.set("lemx", "abc"), kivo::kBadValue, "Integer value expected: 'ABC'"},
      {k.set("rbar", std::string(40, '1')), kivo::kBadValue, "at most 30 characters"},
      {k.set("ipdf", "brownian motion"), kivo::kBadValue, "One value"},
      {k.set("gxx", 2.0, 7), kivo::kBadIndex, "Index out of range"},
      {k.set("gxx", std::nan("")), kivo::kBadValue, "Real value expected"},
      {k.command("frobnicate"), kivo::kUnknownName, "Unknown command : 'FROBNICATE'"},
      {k.load_data("/nonexistent/dir/spectrum.dat"), kivo::kFileError,
       "/nonexistent/dir/spectrum.dat"},
      {k.command_file("/nonexistent/commands.cmd"), kivo::kFileError,
       "Error opening or reading file '/nonexistent/commands.cmd'"},
      {k.spectrum({3400.0, 100.0, 64, true}, out), kivo::kBadValue, "holds 128 values for 64"},
      {k.vary("nosuch"), kivo::kUnknownName, "'NOSUCH' is not a parameter"},
      {k.command("quit"), kivo::kQuit, "QUIT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.st.code, c.code) << c.text;
    EXPECT_NE(c.st.text.find(c.text), std::string::npos) << c.st.text;
  }
  kivo::FitResult r;
  EXPECT_EQ(k.result(r).code, kivo::kNoResult);
  // A tensor given in one form refuses a component of another form.
  ASSERT_TRUE(k.set("gxx", 2.0089, 1).ok());
  const kivo::Status mixed = k.set("g1", 2.005, 1);
  EXPECT_EQ(mixed.code, kivo::kBadValue);
  EXPECT_NE(mixed.text.find("Cannot modify 'G1(1)'"), std::string::npos) << mixed.text;
  double g = 0;
  ASSERT_TRUE(k.get("gxx", g, 1).ok());
  EXPECT_EQ(g, 2.0089);
}

// Tensors are named in any of their three forms and read back in the form asked for; commands
// and command files run inside the session, and the output is collected, not printed.
TEST(KivoApi, TensorFormsCommandsAndOutput) {
  kivo::Kivo k;
  ASSERT_TRUE(k.set("gxx", 2.0089, 1).ok());
  ASSERT_TRUE(k.set("gyy", 2.0061, 1).ok());
  ASSERT_TRUE(k.set("gzz", 2.0027, 1).ok());
  double g1 = 0;
  ASSERT_TRUE(k.get("g1", g1, 1).ok());
  EXPECT_NEAR(g1, (2.0089 + 2.0061 + 2.0027) / 3.0, 1e-15);
  ASSERT_TRUE(k.set("aprp", 6.0, 1).ok());
  ASSERT_TRUE(k.set("apll", 36.0, 1).ok());
  double axx = 0, azz = 0;
  ASSERT_TRUE(k.get("axx", axx, 1).ok());
  ASSERT_TRUE(k.get("azz", azz, 1).ok());
  EXPECT_NEAR(axx, 6.0, 1e-12);
  EXPECT_NEAR(azz, 36.0, 1e-12);
  EXPECT_NE(k.output().find("AXIAL     form assumed for A tensor"), std::string::npos)
      << k.output();
  // Symbolic values of integer parameters, as LET takes them.
  double ipdf = -1;
  ASSERT_TRUE(k.set("ipdf", "nonbrownian", 1).ok());
  ASSERT_TRUE(k.get("ipdf", ipdf, 1).ok());
  EXPECT_EQ(ipdf, 1);

  const fs::path dir = scratch("cmdfile");
  spit(dir / "inner.cmd", "let lemx = 8\n");
  // READ takes a name of up to 30 characters: relative to the working directory.
  spit(dir / "outer.cmd", "let kmx = 4\nread cmdfile/inner.cmd\nlet mmx = 3\n");
  ASSERT_TRUE(k.command_file((dir / "outer.cmd").string()).ok()) << k.output();
  double lemx = 0, kmx = 0, mmx = 0;
  ASSERT_TRUE(k.get("lemx", lemx, 1).ok());
  ASSERT_TRUE(k.get("kmx", kmx, 1).ok());
  ASSERT_TRUE(k.get("mmx", mmx, 1).ok());
  EXPECT_EQ(lemx, 8);
  EXPECT_EQ(kmx, 4);
  EXPECT_EQ(mmx, 3);
  // Commands after a QUIT are not carried out, also those of a command file that QUIT ends.
  EXPECT_EQ(k.command("let lemx = 12\nquit\nlet lemx = 14").code, kivo::kQuit);
  ASSERT_TRUE(k.get("lemx", lemx, 1).ok());
  EXPECT_EQ(lemx, 12);
  spit(dir / "quits.cmd", "let kmx = 6\nquit\nlet kmx = 8\n");
  EXPECT_EQ(k.command_file((dir / "quits.cmd").string()).code, kivo::kQuit);
  ASSERT_TRUE(k.command("let mmx = 5").ok());
  ASSERT_TRUE(k.get("kmx", kmx, 1).ok());
  ASSERT_TRUE(k.get("mmx", mmx, 1).ok());
  EXPECT_EQ(kmx, 6);
  EXPECT_EQ(mmx, 5);
  // A data name without an extension is a .dat file.
  spit(dir / "line.dat", "3350 0\n3400 1\n3450 0\n");
  ASSERT_TRUE(k.load_data((dir / "line").string()).ok()) << k.output();
  EXPECT_EQ(k.spectra_loaded(), 1);
  k.clear_output();
  ASSERT_TRUE(k.command("echo hello from the session").ok());
  EXPECT_EQ(k.output(), interp_line("hello from the session") + "\n");
}

// Interrupts the call in progress at the n-th conjugate-gradient step after arming, on
// whichever thread it comes: a stop inside the calculation however loaded the machine is.
std::atomic<int> steps_left{0};
void arm_interrupt(int n) {
  steps_left = n;
  kernel::Engine& e = kernel::program_engine();
  e.ensure_slots(e.threads());
  for (int s = 0; s < e.threads(); ++s)
    e.slot(s).step_hook = [](kernel::Workspace&, int) {
      if (--steps_left == 0) kivo::Kivo::interrupt();
    };
}
void disarm_interrupt() {
  kernel::Engine& e = kernel::program_engine();
  for (int s = 0; s < e.threads(); ++s) e.slot(s).step_hook = nullptr;
}

// interrupt() stops the fit in progress, which returns kInterrupted; outside a call it does
// nothing, and the session fits afterwards as a fresh one does.
TEST(KivoApi, InterruptStopsTheCallInProgressOnly) {
  std::vector<double> field(kPoints), data;
  for (int j = 0; j < kPoints; ++j) field[j] = 3350.0 + j * 100.0 / (kPoints - 1);
  auto prepare = [&](kivo::Kivo& k) {
    nitroxide(k, 7.5, 0.5);
    if (data.empty()) data = spectrum(k);
    ASSERT_TRUE(k.set("b0", 3400.0).ok());
    ASSERT_TRUE(k.load_data(field, data, "d", "NOSHIFT").ok()) << k.output();
    ASSERT_TRUE(k.set("rbar", 7.9).ok());
    ASSERT_TRUE(k.vary("rbar").ok());
  };
  kivo::Kivo fresh;
  prepare(fresh);
  ASSERT_TRUE(fresh.fit("MAXITR 20").ok()) << fresh.output();
  kivo::FitResult want, got;
  ASSERT_TRUE(fresh.result(want).ok());

  kivo::Kivo k;
  prepare(k);
  kivo::Kivo::interrupt();  // no call in progress: no effect
  arm_interrupt(40);
  const kivo::Status st = k.fit("MAXITR 20");
  disarm_interrupt();
  EXPECT_EQ(st.code, kivo::kInterrupted) << st.text << k.output();
  // The variable set again where the interrupted fit left it.
  ASSERT_TRUE(k.set("rbar", 7.9).ok());
  ASSERT_TRUE(k.fit("MAXITR 20").ok()) << k.output();
  ASSERT_TRUE(k.result(got).ok());
  EXPECT_EQ(got.values, want.values);
  EXPECT_EQ(got.uncertainties, want.uncertainties);
}

// A spectrum stopped part way leaves no half-made matrix behind: the next spectrum of the same
// parameters is the one a fresh session calculates (many orientations of an ordered probe, the
// stop after some of them).
TEST(KivoApi, InterruptedSpectrumLeavesNoStaleMatrices) {
  auto prepare = [](kivo::Kivo& k) {
    nitroxide(k, 6.5, 2.0);
    ASSERT_TRUE(k.command("let lemx lomx kmx mmx = 16 15 6 6\nlet nort c20 = 20 2.0").ok());
  };
  kivo::Kivo fresh, k;
  prepare(fresh);
  prepare(k);
  const std::vector<double> want = spectrum(fresh);
  std::vector<double> out(kPoints);
  arm_interrupt(400);
  const kivo::Status st = k.spectrum(kSweep, out);
  disarm_interrupt();
  ASSERT_EQ(st.code, kivo::kInterrupted) << st.text;
  EXPECT_EQ(spectrum(k), want);
}

}  // namespace
