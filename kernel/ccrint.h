// Adaptive quadrature of one-dimensional integrals over orientation angles. CCRIN1 is a
// second instance with its own working storage, for the inner integral of a double integral
// whose outer integrand calls the quadrature itself.
#pragma once
#include <type_traits>
#include <utility>

namespace kernel {

// Non-owning reference to a callable double(double); costs nothing to pass.
class Integrand {
 public:
  Integrand(double (*f)(double))  // NOLINT: implicit on purpose
      : obj_(reinterpret_cast<void*>(f)),
        call_([](void* o, double x) { return reinterpret_cast<double (*)(double)>(o)(x); }) {}
  // Any other callable; it must outlive the call it is passed to.
  template <class F, class G = std::remove_cvref_t<F>,
            class = std::enable_if_t<!std::is_same_v<G, Integrand> && !std::is_function_v<G> &&
                                     !std::is_pointer_v<G>>>
  Integrand(F&& f)  // NOLINT
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, double x) { return (*static_cast<G*>(o))(x); }) {}
  double operator()(double x) const { return call_(obj_, x); }

 private:
  void* obj_;
  double (*call_)(void*, double);
};

// Integrates f from a to b to the tolerance eps; the smallest step is `small` times the
// initial one (intervals narrower than that are dropped without contribution). neval counts
// the evaluations of f; id is 1 on success and -1 when more than 30 subdivisions were
// pending (the partial sum is returned and the failure is reported on the console).
void CCRINT(double a, double b, double eps, double small, double& sum, int& neval, Integrand f,
            int& id);
void CCRIN1(double a, double b, double eps, double small, double& sum, int& neval, Integrand f,
            int& id);

}  // namespace kernel
