// End-to-end fits with the kivo program itself: kivo calculates spectra with known parameters
// (a single calculation without data, written by WRITE), the test adds seeded Gaussian noise of
// known size and writes them as ASCII data files with comment lines, and kivo fits them from
// displaced starting values, driven by the command files of fit/testdata/endtoend. The fitted
// values must lie within three standard errors of the truth, the standard errors taken from
// the uncertainties of kivo's final-parameter report (68.3 % level, so one standard error).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/golden_testutil.h"

namespace {

namespace fs = std::filesystem;

using kernel::testutil::slurp;
using kernel::testutil::spit;

const fs::path kData = fs::path(KIVO_SOURCE_DIR) / "fit" / "testdata" / "endtoend";

// A fresh scratch directory holding the command files (named per test: tests may run side by
// side).
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(KIVO_BINARY_DIR) / "fit" / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kData)) fs::copy(e.path(), dir / e.path().filename());
  return dir;
}

// Runs kivo in dir with the given standard input; returns its standard output. A run must end
// normally within two minutes with the exit status `status` (1 for a script in which a
// calculation stopped on a fatal error) and write nothing to standard error (the sanitizer
// builds report there).
std::string kivo(const fs::path& dir, const std::string& input, int want_status = 0) {
  spit(dir / "session.in", input);
  const fs::path bin = fs::path(KIVO_BINARY_DIR) / "bin" / "kivo";
  // A session that waits for the terminal (a pause at end of input) must not hang the suite.
  const std::string cmd = "cd '" + dir.string() + "' && timeout 120 '" + bin.string() +
                          "' < session.in > stdout.txt 2> stderr.txt";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << input;
  EXPECT_EQ(WEXITSTATUS(status), want_status) << input;
  EXPECT_EQ(slurp(dir / "stderr.txt"), "") << input;
  return slurp(dir / "stdout.txt");
}

// Columns of a spectrum file written by WRITE: field, calculated total and, with several
// sites, the scaled site components.
using kernel::testutil::read_columns;

// Standard normal deviates by Box-Muller from mt19937 (fully specified, so the data are the
// same with every standard library).
class Noise {
 public:
  explicit Noise(unsigned seed) : gen_(seed) {}
  double operator()() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    double u1;
    do u1 = uniform();
    while (u1 <= 0.0);
    const double u2 = uniform(), r = std::sqrt(-2.0 * std::log(u1)), t = 2.0 * M_PI * u2;
    spare_ = r * std::sin(t);
    have_ = true;
    return r * std::cos(t);
  }

 private:
  double uniform() { return static_cast<double>(gen_()) / 4294967296.0; }
  std::mt19937 gen_;
  bool have_ = false;
  double spare_ = 0.0;
};

// Writes y / peak + noise (standard deviation sigma) against the field as an ASCII data file
// with comment lines.
void write_data(const fs::path& p, const std::vector<double>& field, const std::vector<double>& y,
                double peak, double sigma, Noise& noise, const std::string& what) {
  std::ostringstream s;
  s << "c " << what << "\n"
    << "c Calculated by kivo, divided by " << peak << ", plus Gaussian noise of standard\n"
    << "c deviation " << sigma << " (Box-Muller on mt19937).\n"
    << "! columns: field (G), intensity\n";
  char buf[64];
  for (std::size_t j = 0; j < field.size(); ++j) {
    std::snprintf(buf, sizeof buf, "%10.4f %14.8f\n", field[j], y[j] / peak + sigma * noise());
    s << buf;
  }
  spit(p, s.str());
}

struct Fitted {
  double value, sigma;
};

// The fit's outcome as kivo reports it.
struct Report {
  bool completed = false;
  double rdchsq = 0.0;
  std::map<std::string, Fitted> final;  // by tag
  std::vector<double> norms;            // every "Residual norm=" in order
};

Report parse(const std::string& out) {
  Report r;
  r.completed = out.find("MINPACK completed: ") != std::string::npos;
  static const std::regex param(R"(^ {10} *(\S+) = +(\S+) +\+/- +(\S+) *$)");
  static const std::regex norm(R"(Residual norm= +(\S+))");
  static const std::regex chisq(R"(Reduced Chi-sq= *(\S+))");
  std::istringstream in(out);
  std::string line;
  bool final = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("*** Final Parameters ***") != std::string::npos) final = true;
    if (final && std::regex_match(line, m, param))
      r.final[m[1]] = Fitted{std::stod(m[2]), std::stod(m[3])};
    if (line.find("Confidence=") != std::string::npos) final = false;
    if (std::regex_search(line, m, norm)) r.norms.push_back(std::stod(m[1]));
    // The first statistics block is the fit's.
    if (r.rdchsq == 0.0 && std::regex_search(line, m, chisq)) r.rdchsq = std::stod(m[1]);
  }
  return r;
}

// The fitted value of tag lies within three standard errors of the truth. The reported
// uncertainty assumes the noise estimate of the data (taken from the ends of the sweep); where
// the fit shows more scatter than that estimate (reduced chi-squared above 1), the standard
// error is scaled up by its square root.
void expect_recovered(const Report& r, const std::string& tag, double truth) {
  const auto it = r.final.find(tag);
  ASSERT_NE(it, r.final.end()) << tag << " not in the final parameters";
  const double se = it->second.sigma * std::max(1.0, std::sqrt(r.rdchsq));
  EXPECT_GT(it->second.sigma, 0.0) << tag;
  EXPECT_NEAR(it->second.value, truth, 3.0 * se) << tag << " +/- " << it->second.sigma;
}

constexpr double kSigma = 0.01;  // noise: 1 % of the peak of the data

// The spectrum file a successful fit writes beside the data: the experimental field axis and
// data, the calculated total in the units of the data (weighted residuals are multiplied back
// by the noise estimate) and, with several sites, the scaled components, which add up to the
// total. The calculated total of a good fit differs from the data by the noise alone: its RMS
// lies within 20 % of sigma (the RMS of n normal deviates scatters by about 1/sqrt(2n), 6 % for
// 128 points).
void expect_spectrum_file(const fs::path& dir, const std::string& id, std::size_t sites,
                          bool normalized = false) {
  const auto spc = read_columns(dir / (id + ".spc")), dat = read_columns(dir / (id + ".dat"));
  ASSERT_EQ(spc.size(), sites > 1 ? 3 + sites : 3u) << id;
  ASSERT_EQ(dat.size(), 2u) << id;
  ASSERT_EQ(spc[0].size(), dat[0].size()) << id;
  double ss = 0.0, peak = 0.0;
  const std::size_t n = spc[0].size();
  for (std::size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(spc[0][j], dat[0][j], 1e-3) << id << " row " << j;
    if (!normalized) {
      EXPECT_NEAR(spc[1][j], dat[1][j], 1e-6 * std::max(1.0, std::fabs(dat[1][j]))) << id;
    }
    peak = std::max(peak, std::fabs(spc[1][j]));
    ss += (spc[1][j] - spc[2][j]) * (spc[1][j] - spc[2][j]);
    if (sites > 1) {
      double sum = 0.0;
      for (std::size_t s = 0; s < sites; ++s) sum += spc[3 + s][j];
      EXPECT_NEAR(sum, spc[2][j], 1e-5) << id << " row " << j;
    }
  }
  // Normalized data are divided by their integral: the noise keeps its size relative to the
  // peak, which is 1 in the data file (within a few sigma).
  const double rms = std::sqrt(ss / n) / (normalized ? peak : 1.0);
  EXPECT_GT(rms, 0.8 * kSigma) << id;
  EXPECT_LT(rms, 1.2 * kSigma) << id;
}

// The listing PARMS wrote after a fit, read into a fresh session with the same data, gives the
// same residual norm on a single calculation as the fitted parameters themselves, and lists the
// same parameters again. PARMS prints the values rounded (rates to 4 decimals, potentials and
// widths to 3), by a small fraction of their uncertainties. Moving a parameter by one
// uncertainty changes chi-squared (the squared norm of the weighted residuals) by about 1, so
// the rounding may change it by a small fraction of that: 0.1 at most.
void expect_round_trip(const fs::path& dir, const std::string& listing,
                       const std::string& data_lines, double norm) {
  // The listing holds no field shifts: the fitted session had found its shift over several
  // iterations, the fresh one estimates it from zero in each calculation, so the second single
  // calculation is the one to compare. The listing sets up the variables of the fit again,
  // so the single calculations are asked for with MAXITR 0.
  const std::string out = kivo(
      dir, "read " + listing + "\n" + data_lines + "fit maxitr 0\nfit\nparms again.cmd\nquit\n");
  const Report r = parse(out);
  ASSERT_EQ(r.norms.size(), 2u) << out;
  EXPECT_NEAR(r.norms[1] * r.norms[1], norm * norm, 0.1) << out;
  const auto prompt = out.find(" KIVO> ");  // after the banner
  ASSERT_NE(prompt, std::string::npos) << out;
  std::istringstream lines(out.substr(prompt));
  std::string line, messages;
  // Messages are lines of their own beginning "*** ". No complaints: the form lines of the
  // listing announce the tensor forms they set, and "sites =" of a series warns that the
  // spectra, not loaded yet, are not normalized (DATA normalizes them).
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 4, "*** ") == 0 &&
        line.find(" tensor set to ") == std::string::npos &&
        line.find(" not normalized ***") == std::string::npos)
      messages += line + "\n";
  }
  EXPECT_EQ(messages, "") << "messages while reading the listing back:\n" << out;
  EXPECT_EQ(slurp(dir / "again.cmd"), slurp(dir / listing));
}

// Two tilt angles (PSI 0 and 90) of an ordered nitroxide (c20 = 2): the rate, the potential
// and the Gaussian width are shared by both spectra, and field shifting is on as a user leaves
// it. With one site the scale fit is one factor for all spectra, reported in one column per
// spectrum. The data are loaded by
// the fit command file NAME-fit.cmd from NAME-psi0.dat and NAME-psi90.dat, calculated by
// NAME-gen.cmd; data_lines load them again for the round trip.
void series_fit(const std::string& name, const std::map<std::string, double>& truth,
                const std::string& data_lines, unsigned seed) {
  const fs::path dir = scratch(name);
  (void)kivo(dir, "read " + name + "-gen.cmd\nquit\n");
  const auto psi0 = read_columns(dir / (name + "-psi0.txt")),
             psi90 = read_columns(dir / (name + "-psi90.txt"));
  ASSERT_EQ(psi0.size(), 2u);
  ASSERT_EQ(psi90.size(), 2u);
  ASSERT_EQ(psi0[0].size(), 128u);
  double peak = 0.0, diff = 0.0;
  for (std::size_t j = 0; j < psi0[1].size(); ++j) {
    peak = std::max({peak, std::fabs(psi0[1][j]), std::fabs(psi90[1][j])});
    diff = std::max(diff, std::fabs(psi0[1][j] - psi90[1][j]));
  }
  ASSERT_GT(peak, 0.0);
  EXPECT_GT(diff, 5 * kSigma * peak);  // the tilt angles give distinguishable spectra
  Noise noise(seed);
  write_data(dir / (name + "-psi0.dat"), psi0[0], psi0[1], peak, kSigma, noise,
             "Ordered nitroxide, director along the field: rbar 7.5, c20 2, gib0 1.");
  write_data(dir / (name + "-psi90.dat"), psi90[0], psi90[1], peak, kSigma, noise,
             "Ordered nitroxide, director across the field: rbar 7.5, c20 2, gib0 1.");

  const std::string out = kivo(dir, "read " + name + "-fit.cmd\nquit\n");
  const Report r = parse(out);
  ASSERT_TRUE(r.completed) << out;
  for (const auto& [tag, value] : truth) expect_recovered(r, tag, value);
  expect_recovered(r, "SPCTRM1", 1.0 / peak);
  expect_recovered(r, "SPCTRM2", 1.0 / peak);
  EXPECT_LT(r.final.at("RBAR").sigma, 0.02);  // the data determine the parameters well
  EXPECT_LT(r.final.at("C20").sigma, 0.1);
  expect_spectrum_file(dir, name + "-psi0", 1);
  expect_spectrum_file(dir, name + "-psi90", 1);
  // The fit, then the single calculation at the fitted values.
  ASSERT_EQ(r.norms.size(), 2u) << out;
  expect_round_trip(dir, name + "-fitted.cmd", data_lines, r.norms[1]);
}

TEST(EndToEnd, SeriesFitOfTwoTiltAngles) {
  series_fit("series", {{"RBAR", 7.5}, {"C20", 2.0}, {"GIB0", 1.0}},
             "data series-psi0\ndata series-psi90\n", 1996);
}

// A powder of ordered domains (MOMD, six director orientations): the rate and the potential
// come back from data measured on 256 points and splined onto the 128 of the calculation.
TEST(EndToEnd, PowderFitOfSplinedData) {
  const fs::path dir = scratch("powder");
  (void)kivo(dir, "read powder-gen.cmd\nquit\n");
  const auto calc = read_columns(dir / "powder.txt");
  ASSERT_EQ(calc.size(), 2u);
  ASSERT_EQ(calc[0].size(), 256u);
  double peak = 0.0;
  for (double v : calc[1]) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0);
  Noise noise(5);
  write_data(dir / "powder.dat", calc[0], calc[1], peak, kSigma, noise,
             "Powder of ordered domains: rbar 7.5, c20 1, six director orientations.");
  const std::string out = kivo(dir, "read powder-fit.cmd\nquit\n");
  EXPECT_NE(out.find("  Data splined to  128 points"), std::string::npos) << out;
  const Report r = parse(out);
  ASSERT_TRUE(r.completed) << out;
  expect_recovered(r, "RBAR", 7.5);
  expect_recovered(r, "C20", 1.0);
  expect_recovered(r, "SPCTRM1", 1.0 / peak);
  ASSERT_EQ(r.norms.size(), 2u) << out;
  expect_round_trip(dir, "powder-fitted.cmd", "data powder nspline 128\n", r.norms[1]);
}

// A basis pruned by morda (from a parameter file written by parva) and assigned to the site
// with BASIS and ASSIGN: its spectrum at the known values differs from the full basis's by a
// small fraction of the noise, and the fit with it recovers the known values.
TEST(EndToEnd, FitWithABasisPrunedByMorda) {
  const fs::path dir = scratch("pruned");
  const fs::path bin = fs::path(KIVO_BINARY_DIR) / "bin";
  const std::string batch = "cd '" + dir.string() + "' && '" + (bin / "parva").string() +
                            "' prune.txt > parva.txt 2>&1 && '" + (bin / "morda").string() +
                            "' prune > morda.txt 2>&1";
  ASSERT_EQ(std::system(batch.c_str()), 0) << slurp(dir / "parva.txt") << slurp(dir / "morda.txt");
  ASSERT_TRUE(fs::exists(dir / "prune.ind"));
  (void)kivo(dir, "read pruned-gen.cmd\nbasis prune\nassign 1\nfit\nwrite prunedcalc.txt\nquit\n");
  const auto full = read_columns(dir / "pruned.txt"), pruned = read_columns(dir / "prunedcalc.txt");
  ASSERT_EQ(full.size(), 2u);
  ASSERT_EQ(pruned.size(), 2u);
  ASSERT_EQ(full[1].size(), pruned[1].size());
  double peak = 0.0, diff = 0.0;
  for (std::size_t j = 0; j < full[1].size(); ++j) {
    peak = std::max(peak, std::fabs(full[1][j]));
    diff = std::max(diff, std::fabs(full[1][j] - pruned[1][j]));
  }
  ASSERT_GT(peak, 0.0);
  EXPECT_GT(diff, 0.0);  // the assigned basis was used
  EXPECT_LT(diff, 0.1 * kSigma * peak);

  // Tilts that give complex components need the K parity -1 functions the pruned basis does
  // not hold: the calculation says so; the untilted one, and a tilt within the real case
  // (betad alone), say nothing.
  const std::string notice = "the tilts give complex components, which the pruned basis";
  const std::string run = "read pruned-gen.cmd\nbasis prune\nassign 1\n";
  EXPECT_EQ(kivo(dir, run + "fit\nquit\n").find(notice), std::string::npos);
  EXPECT_EQ(kivo(dir, run + "let betad = 20\nfit\nquit\n").find(notice), std::string::npos);
  const std::string tilted = kivo(dir, run + "let betad gammad = 20 30\nfit\nquit\n");
  EXPECT_NE(tilted.find(notice), std::string::npos) << tilted;

  Noise noise(29);
  write_data(dir / "pruned.dat", full[0], full[1], peak, kSigma, noise,
             "Ordered nitroxide in the full basis: rbar 7.5, c20 2, gib0 1.");
  const std::string out = kivo(dir, "read pruned-fit.cmd\nquit\n");
  EXPECT_NE(out.find("*** File prune.ind read ***"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  pruned                 1     \n"), std::string::npos) << out;
  const Report r = parse(out);
  ASSERT_TRUE(r.completed) << out;
  expect_recovered(r, "RBAR", 7.5);
  expect_recovered(r, "C20", 2.0);
  expect_recovered(r, "SPCTRM1", 1.0 / peak);
}

// A series member without data is calculated with the fitted parameters and the scale of the
// data: after a fit of the spectrum along the field, WRITE writes the predicted spectrum
// across the field. Its error comes from the fitted parameters only, far below the noise of one
// point (about sigma * sqrt(4 / 128) for four fitted columns). And a single calculation writes
// the same spectrum the first time as the second. Across the field the spectrum of the ordered
// label depends more steeply on the potential than along it, so the prediction is held to one
// noise standard deviation rather than the half that bounds spectra at the fitted orientation.
TEST(EndToEnd, WriteOfASeriesMemberWithoutData) {
  const fs::path dir = scratch("predict");
  (void)kivo(dir, "read series-gen.cmd\nquit\n");
  const auto psi0 = read_columns(dir / "series-psi0.txt"),
             psi90 = read_columns(dir / "series-psi90.txt");
  ASSERT_EQ(psi0.size(), 2u);
  ASSERT_EQ(psi90.size(), 2u);
  double peak = 0.0;
  for (std::size_t j = 0; j < psi0[1].size(); ++j)
    peak = std::max({peak, std::fabs(psi0[1][j]), std::fabs(psi90[1][j])});
  Noise noise(1996);
  write_data(dir / "series-psi0.dat", psi0[0], psi0[1], peak, kSigma, noise,
             "Ordered nitroxide, director along the field: rbar 7.5, c20 2, gib0 1.");
  const Report r = parse(kivo(dir, "read predict-fit.cmd\nquit\n"));
  ASSERT_TRUE(r.completed);
  auto rms_to_truth = [&](const char* file) {
    const auto p = read_columns(dir / file);
    EXPECT_EQ(p.size(), 2u) << file;
    if (p.size() != 2u || p[1].size() != psi90[1].size()) return 1e9;
    double ss = 0.0;
    for (std::size_t j = 0; j < p[1].size(); ++j) ss += std::pow(p[1][j] - psi90[1][j] / peak, 2);
    return std::sqrt(ss / p[1].size());
  };
  EXPECT_LT(rms_to_truth("predicted90.txt"), kSigma);

  (void)kivo(dir,
             "read nitroxide.cmd\nlet c20 = 2\nseries psi 0 90\ndata series-psi0\nfit\n"
             "write first.txt\nfit\nwrite second.txt\nquit\n");
  EXPECT_LT(rms_to_truth("first.txt"), 0.5 * kSigma);
  EXPECT_LT(rms_to_truth("second.txt"), 0.5 * kSigma);
}

// A slow and a fast site in one spectrum, weighted 0.6 and 1.4: both rates and both automatic
// scale factors come back.
TEST(EndToEnd, TwoSiteFitOfRatesAndScales) {
  const fs::path dir = scratch("twosite");
  (void)kivo(dir, "read twosite-gen.cmd\nquit\n");
  const auto calc = read_columns(dir / "twosite.txt");
  ASSERT_EQ(calc.size(), 4u);  // field, total, two site components
  ASSERT_EQ(calc[0].size(), 128u);
  const double w1 = 0.6, w2 = 1.4;
  std::vector<double> y(calc[0].size());
  double peak = 0.0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    y[j] = w1 * calc[2][j] + w2 * calc[3][j];
    peak = std::max(peak, std::fabs(y[j]));
  }
  ASSERT_GT(peak, 0.0);
  Noise noise(2024);
  write_data(dir / "twosite.dat", calc[0], y, peak, kSigma, noise,
             "Two sites: rbar 7.0 weighted 0.6 and rbar 8.7 weighted 1.4.");

  const std::string out = kivo(dir, "read twosite-fit.cmd\nquit\n");
  const Report r = parse(out);
  ASSERT_TRUE(r.completed) << out;
  expect_recovered(r, "RBAR(1)", 7.0);
  expect_recovered(r, "RBAR(2)", 8.7);
  expect_recovered(r, "SITE1", w1 / peak);
  expect_recovered(r, "SITE2", w2 / peak);
  expect_spectrum_file(dir, "twosite", 2);
  ASSERT_EQ(r.norms.size(), 2u) << out;
  expect_round_trip(dir, "twosite-fitted.cmd", "data twosite noshift\n", r.norms[1]);
}

// SCALE on the sites of a simulation without data weights them: the components written are
// the unit-weight components times the weights, and the total is their sum.
TEST(EndToEnd, SiteWeightsOfASimulationEnterItsSumAndComponents) {
  const fs::path dir = scratch("siteweights");
  (void)kivo(dir, "read twosite-gen.cmd\nquit\n");
  (void)kivo(dir,
             "read nitroxide.cmd\nsites 2\nlet rbar(2) = 8.7\nlet rbar(1) = 7.0\n"
             "scale 1 0.6\nscale 2 1.4\nfit\nwrite weighted.txt\nquit\n");
  const auto unit = read_columns(dir / "twosite.txt"), w = read_columns(dir / "weighted.txt");
  ASSERT_EQ(unit.size(), 4u);
  ASSERT_EQ(w.size(), 4u);
  ASSERT_EQ(w[0].size(), unit[0].size());
  double peak = 0.0;
  for (double v : unit[1]) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0);
  const double tol = 1e-6 * peak;  // the files' seven significant digits
  for (std::size_t j = 0; j < w[0].size(); ++j) {
    EXPECT_EQ(w[0][j], unit[0][j]);
    EXPECT_NEAR(w[2][j], 0.6 * unit[2][j], tol) << j;
    EXPECT_NEAR(w[3][j], 1.4 * unit[3][j], tol) << j;
    EXPECT_NEAR(w[1][j], 0.6 * unit[2][j] + 1.4 * unit[3][j], 2 * tol) << j;
  }
}

// Two sites at two tilt angles: the data of a series with several sites are normalized (the
// DATA command switches NORM on) and each spectrum gets its own scale factors. The rates of
// both sites and the potential of the ordered one come back.
TEST(EndToEnd, TwoSitesAtTwoTiltAngles) {
  const fs::path dir = scratch("multi");
  (void)kivo(dir, "read multi-gen.cmd\nquit\n");
  const double w1 = 0.6, w2 = 1.4;
  std::vector<std::vector<std::vector<double>>> calc;
  std::vector<std::vector<double>> y;
  double peak = 0.0;
  for (const char* psi : {"0", "90"}) {
    calc.push_back(read_columns(dir / ("multi-psi" + std::string(psi) + ".txt")));
    ASSERT_EQ(calc.back().size(), 4u);
    const auto& c = calc.back();
    y.emplace_back(c[0].size());
    for (std::size_t j = 0; j < c[0].size(); ++j) {
      y.back()[j] = w1 * c[2][j] + w2 * c[3][j];
      peak = std::max(peak, std::fabs(y.back()[j]));
    }
  }
  ASSERT_GT(peak, 0.0);
  Noise noise(77);
  write_data(dir / "multi-psi0.dat", calc[0][0], y[0], peak, kSigma, noise,
             "Sites rbar 7.0 (c20 2) and 8.7 weighted 0.6 and 1.4, director along the field.");
  write_data(dir / "multi-psi90.dat", calc[1][0], y[1], peak, kSigma, noise,
             "Sites rbar 7.0 (c20 2) and 8.7 weighted 0.6 and 1.4, director across the field.");

  const std::string out = kivo(dir, "read multi-fit.cmd\nquit\n");
  const Report r = parse(out);
  ASSERT_TRUE(r.completed) << out;
  expect_recovered(r, "RBAR(1)", 7.0);
  expect_recovered(r, "C20(1)", 2.0);
  expect_recovered(r, "RBAR(2)", 8.7);
  expect_spectrum_file(dir, "multi-psi0", 2, true);
  expect_spectrum_file(dir, "multi-psi90", 2, true);
  ASSERT_EQ(r.norms.size(), 2u) << out;
  expect_round_trip(dir, "multi-fitted.cmd", "data multi-psi0 noshift\ndata multi-psi90 noshift\n",
                    r.norms[1]);
}

// The console output of kivo on NAME.in must equal NAME.out (CPU times masked).
// KIVO_UPDATE_GOLDEN=1 rewrites it.
void expect_transcript(const std::string& name, int want_status = 0) {
  const fs::path dir = scratch(name);
  const std::string out =
      std::regex_replace(kivo(dir, slurp(kData / (name + ".in")), want_status),
                         std::regex(R"((CPU time[=:] )[ 0-9.*]{9})"), "$1    x.xxx");
  const char* u = std::getenv("KIVO_UPDATE_GOLDEN");
  if (u && std::string(u) == "1")
    spit(kData / (name + ".out"), out);
  else
    EXPECT_EQ(out, slurp(kData / (name + ".out")));
}

// Bad input of FIT through the program, as a user meets it: FIT before anything is set and
// before any data, FIT with no variables, options without a value or with a value that is no
// number, more Jacobian columns than fit. Each gives its message and the session goes on.
TEST(EndToEnd, BadFitInputGivesItsMessages) { expect_transcript("badfit", 1); }

// The notices of series and MOMD calculations: the cage model of C20 with JMX > 0, the PSI
// series in the frozen-cage limit, a site parameter as the series and its refusals, spectra of
// a series loaded in different units, a basis larger than the store of tridiagonal matrices,
// and the Gauss-Legendre rule of the MOMD sum with its listing read back.
TEST(EndToEnd, SeriesAndMomdNoticesGiveTheirMessages) { expect_transcript("notices", 1); }

}  // namespace
