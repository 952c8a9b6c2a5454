// The trace of a fit: the engine's progress written to the FIT trace stream, with the
// parameters named by their tags.
#pragma once
#include <string>

#include "fit/lmkivo.h"

namespace fit {

class LmTrace : public LmObserver {
 public:
  // tags: n parameter names (blank when null); kept by pointer, they must outlive the trace.
  explicit LmTrace(const std::string* tags = nullptr) : tags_(tags) {}
  void scaling(const LmScaling& s) override;
  void iteration(const LmIterate& it) override;
  void trial(const LmTrial& t) override;
  void secant_update(int iter) override;

 private:
  std::string tag(int j) const;
  const std::string* tags_;
};

}  // namespace fit
