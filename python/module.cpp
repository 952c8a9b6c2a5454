// The compiled part of the Python package kivo: the session of api/kivo.h with its calls as
// they are, each returning its status as (code, text). The package's Python layer turns
// statuses into exceptions and arranges the arguments.
//
// Every call that may run long (commands, spectra, data, fits) releases the GIL. On the main
// thread it also takes SIGINT for its duration: the handler stops the call (Kivo::interrupt)
// and passes the signal on to the handler it replaced, Python's, so that the KeyboardInterrupt
// (or whatever the program's Python handler does) follows when the call has returned.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/kivo.h"

namespace py = pybind11;

namespace {

using StatusTuple = std::tuple<int, std::string>;

StatusTuple tuple_of(const kivo::Status& st) { return {st.code, st.text}; }

std::atomic<bool> sigint_seen{false};
struct sigaction replaced;
unsigned long main_thread = 0;

extern "C" void on_sigint(int sig, siginfo_t* info, void* context) {
  sigint_seen = true;
  kivo::Kivo::interrupt();
  if (replaced.sa_flags & SA_SIGINFO) {
    if (replaced.sa_sigaction) replaced.sa_sigaction(sig, info, context);
  } else if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN) {
    replaced.sa_handler(sig);
  }
}

// SIGINT taken for a call, when the handler in place is a function (Python's): an ignored
// signal stays ignored, and a default one keeps ending the program.
class InterruptScope {
 public:
  InterruptScope() {
    struct sigaction now;
    if (sigaction(SIGINT, nullptr, &now) != 0) return;
    const bool function =
        (now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    if (!function) return;
    replaced = now;
    struct sigaction mine {};
    mine.sa_sigaction = on_sigint;
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&mine.sa_mask);
    installed_ = sigaction(SIGINT, &mine, nullptr) == 0;
  }
  ~InterruptScope() {
    if (installed_) sigaction(SIGINT, &replaced, nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  bool installed_ = false;
};

// Runs f without the GIL (and, on the main thread, with SIGINT stopping it); a SIGINT during
// the call then runs Python's handler, whose exception is raised.
template <class F>
auto long_call(F&& f) {
  const bool on_main = PyThread_get_thread_ident() == main_thread;
  std::optional<decltype(f())> r;
  {
    py::gil_scoped_release nogil;
    std::optional<InterruptScope> scope;
    if (on_main) scope.emplace();
    r.emplace(f());
  }
  if (on_main && sigint_seen.exchange(false) && PyErr_CheckSignals() != 0)
    throw py::error_already_set();
  return std::move(*r);
}

std::vector<double> as_vector(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
  if (a.ndim() != 1) throw py::value_error("a one-dimensional array is expected");
  return std::vector<double>(a.data(), a.data() + a.size());
}

py::array_t<double> as_array(std::vector<double> v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One of the arrays of spectrum k of the last calculation (the calls wait for the session's
// turn, so without the GIL too).
template <class M>
std::tuple<int, std::string, py::array_t<double>> array_of(const kivo::Kivo& k, M m, int spectrum) {
  std::vector<double> v;
  const kivo::Status st = long_call([&] { return (k.*m)(spectrum, v); });
  return {st.code, st.text, as_array(std::move(v))};
}

}  // namespace

PYBIND11_MODULE(_kivo, m) {
  m.doc() = "kivo sessions (the compiled part of the package kivo)";
  main_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.attr("OK") = kivo::kOk;
  m.attr("UNKNOWN_NAME") = kivo::kUnknownName;
  m.attr("BAD_VALUE") = kivo::kBadValue;
  m.attr("BAD_INDEX") = kivo::kBadIndex;
  m.attr("FILE_ERROR") = kivo::kFileError;
  m.attr("NO_RESULT") = kivo::kNoResult;
  m.attr("CALCULATION_FAILED") = kivo::kCalculationFailed;
  m.attr("FIT_FAILED") = kivo::kFitFailed;
  m.attr("COMMAND_FAILED") = kivo::kCommandFailed;
  m.attr("QUIT") = kivo::kQuit;
  m.attr("INTERRUPTED") = kivo::kInterrupted;

  py::class_<kivo::Kivo>(m, "Kivo")
      .def(py::init([] { return long_call([] { return new kivo::Kivo(); }); }))
      .def("reset",
           [](kivo::Kivo& k) {
             long_call([&] {
               k.reset();
               return 0;
             });
           })
      .def("output", [](const kivo::Kivo& k) { return k.output(); })
      .def("clear_output", &kivo::Kivo::clear_output)
      .def("command",
           [](kivo::Kivo& k, const std::string& lines) {
             return long_call([&] { return tuple_of(k.command(lines)); });
           })
      .def("command_file",
           [](kivo::Kivo& k, const std::string& path) {
             return long_call([&] { return tuple_of(k.command_file(path)); });
           })
      .def("set_real",
           [](kivo::Kivo& k, const std::string& name, double v, int index) {
             return long_call([&] { return tuple_of(k.set(name, v, index)); });
           })
      .def("set_text",
           [](kivo::Kivo& k, const std::string& name, const std::string& v, int index) {
             return long_call([&] { return tuple_of(k.set(name, std::string_view(v), index)); });
           })
      .def("get",
           [](kivo::Kivo& k, const std::string& name, int index) {
             double v = 0.0;
             const kivo::Status st = long_call([&] { return k.get(name, v, index); });
             return std::make_tuple(st.code, st.text, v);
           })
      .def("set_sites",
           [](kivo::Kivo& k, int n) { return long_call([&] { return tuple_of(k.set_sites(n)); }); })
      .def("sites", [](const kivo::Kivo& k) { return long_call([&] { return k.sites(); }); })
      .def("spectrum",
           [](kivo::Kivo& k, double b0, double range, int points, bool derivative,
              std::optional<Array> weights) {
             std::vector<double> out(points > 0 ? points : 0), w;
             if (weights) w = as_vector(*weights);
             const kivo::Status st = long_call([&] {
               return k.spectrum({b0, range, points, derivative}, out, w);
             });
             return std::make_tuple(st.code, st.text, as_array(std::move(out)));
           })
      .def("load_file",
           [](kivo::Kivo& k, const std::string& path, const std::string& options) {
             return long_call([&] { return tuple_of(k.load_data(path, options)); });
           })
      .def("load_arrays",
           [](kivo::Kivo& k, const Array& field, const Array& intensity, const std::string& id,
              const std::string& options) {
             const std::vector<double> f = as_vector(field), y = as_vector(intensity);
             return long_call([&] { return tuple_of(k.load_data(f, y, id, options)); });
           })
      .def("spectra_loaded",
           [](const kivo::Kivo& k) { return long_call([&] { return k.spectra_loaded(); }); })
      .def("vary",
           [](kivo::Kivo& k, const std::string& name, int index, const std::string& options) {
             return long_call([&] { return tuple_of(k.vary(name, index, options)); });
           })
      .def("fix", [](kivo::Kivo& k, const std::string& name,
                     int index) { return long_call([&] { return tuple_of(k.fix(name, index)); }); })
      .def("fit",
           [](kivo::Kivo& k, const std::string& options) {
             return long_call([&] { return tuple_of(k.fit(options)); });
           })
      .def("result",
           [](const kivo::Kivo& k) {
             kivo::FitResult r;
             const kivo::Status st = long_call([&] { return k.result(r); });
             py::dict d;
             d["names"] = r.names;
             d["values"] = as_array(r.values);
             d["uncertainties"] = as_array(r.uncertainties);
             const auto n = static_cast<py::ssize_t>(r.names.size());
             py::array_t<double> c({n, n});
             std::copy(r.correlation.begin(), r.correlation.end(), c.mutable_data());
             d["correlation"] = c;
             d["variables"] = r.variables;
             d["chisq"] = r.chisq;
             d["reduced_chisq"] = r.reduced_chisq;
             d["iterations"] = r.iterations;
             d["evaluations"] = r.evaluations;
             d["info"] = r.info;
             d["termination"] = r.termination;
             d["converged"] = r.converged;
             return std::make_tuple(st.code, st.text, d);
           })
      .def("field", [](const kivo::Kivo& k, int s) { return array_of(k, &kivo::Kivo::field, s); })
      .def("calculated",
           [](const kivo::Kivo& k, int s) { return array_of(k, &kivo::Kivo::calculated, s); })
      .def("residual",
           [](const kivo::Kivo& k, int s) { return array_of(k, &kivo::Kivo::residual, s); })
      .def("component", [](const kivo::Kivo& k, int s, int site) {
        std::vector<double> v;
        const kivo::Status st = long_call([&] { return k.component(s, site, v); });
        return std::make_tuple(st.code, st.text, as_array(std::move(v)));
      });
}
