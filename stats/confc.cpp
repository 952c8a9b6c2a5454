// The CONFIDENCE command: the confidence level of the parameter uncertainties, used when the
// covariance report next computes its bounds.
#include <string>

#include "fit/records.h"
#include "interp/tokenizer.h"
#include "kernel/stdio.h"
#include "stats/statfun.h"

namespace stats {

void CONFC(std::string& line) {
  std::string token;
  int lth;
  interp::GETTKN(line, token, lth);
  if (lth == 0) {
    // Nothing to convert: the command ends here.
    kernel::put_line(kernel::kTermOut, " *** Confidence level missing ***");
    return;
  }
  double value;
  if (!interp::FTOKEN(token, lth, value)) {
    kernel::put_line(kernel::kTermOut,
                     " *** Illegal floating point value: '" + token.substr(0, lth) + "' ***");
    return;
  }
  // The ends themselves are refused too: the quantiles of the bounds are infinite there.
  if (!(value > 0.0 && value < 1.0)) {
    kernel::put_line(kernel::kTermOut, " *** Confidence level must be between 0 and 1 ***");
    return;
  }
  fit::ITERAT().conf = value;
}

}  // namespace stats
